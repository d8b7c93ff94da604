// Where the indicator engine's header-defined helpers live.
//
// A helper defined in a header and used by kernel sources must not be shared between the
// instruction-set builds: the linker keeps one copy of an inline function, and a copy compiled
// with -mavx2 must never run in the scalar build. Kernel sources (KR_NS defined) get their own
// copy in krind::KR_NS; plain code gets the one in krind.
#pragma once

#ifdef KR_NS
#define KRIND_LOCAL_BEGIN namespace krind::KR_NS {
#else
#define KRIND_LOCAL_BEGIN namespace krind {
#endif
#define KRIND_LOCAL_END }
