// The in-process host core: a stand-in for the compositing host that drives
// the plug-in through the same commands, records and suites the host would,
// and renders frames into worlds it owns. The command line, the frei0r
// filter, the benchmarks and the tests all reach the plug-in through it.
#pragma once

#include "host/control_value.h"
#include "host/effect.h"
#include "host/host_error.h"
#include "host/library.h"
#include "host/printable.h"
#include "host/services.h"
#include "host/thread_pool.h"
#include "host/world.h"
