// Helpers for the tests, one job a header: scratch directories and files (harness/scratch.h),
// trees made and walked (harness/tree.h), what a file system can hold (harness/probes.h),
// running the programs (harness/run.h), test data and FILEVET's records (harness/records.h),
// and the end-to-end tables (harness/cases.h).
#pragma once

#include "harness/cases.h"
#include "harness/probes.h"
#include "harness/records.h"
#include "harness/run.h"
#include "harness/scratch.h"
#include "harness/tree.h"
