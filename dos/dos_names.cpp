// Name look-up: how a DOS name becomes an entry of the host.
