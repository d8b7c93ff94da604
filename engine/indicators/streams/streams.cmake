# Indicator streams: the per-series states of the seventeen streamed kinds (kernel sources,
# compiled once per build), their storage, the stream exports and the GPU batch export.
set(KR_STREAMS_DIR ${CMAKE_CURRENT_LIST_DIR})
kr_add_sources(kr_ind_streams ${KR_STREAMS_DIR}/stream_alloc.cpp ${KR_STREAMS_DIR}/stream_exports.cpp
  ${KR_STREAMS_DIR}/cuda_export.cpp)
kr_add_kernels(kr_ind_stream_kernels
  ${KR_STREAMS_DIR}/stream_frame.cpp
  ${KR_STREAMS_DIR}/stream_average.cpp
  ${KR_STREAMS_DIR}/stream_moments.cpp
  ${KR_STREAMS_DIR}/stream_recursive.cpp
  ${KR_STREAMS_DIR}/stream_range.cpp
  ${KR_STREAMS_DIR}/stream_volume.cpp
  ${KR_STREAMS_DIR}/stream_correl.cpp
  ${KR_STREAMS_DIR}/stream_rv_close.cpp)
