// DOS dates and times.
