// The namespace of the instruction-set build a source is compiled for.
//
// The double-double cores and the correctly rounded functions use fused multiply-adds, so each
// build carries its own copy (kr::ta::scalar, kr::ta::avx2, kr::ta::avx512); plain code, compiled
// once, calls the scalar copy, whose bits every build shares.
#pragma once

#ifdef KR_NS
#define KRTA_NS KR_NS
#else
#define KRTA_NS scalar
#endif
