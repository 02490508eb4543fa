#pragma once
// The stream entry points of the strict CUDA stand-in (strict_cuda_driver.cpp),
// with the driver API's types and values for them: the renderer resolves none
// of these, a test uses them to play the caller's work on a stream of its own
// (as PyTorch's side streams, which are created non-blocking).
#include "renderer_python/cuda_types.h"

using CUstream = struct CUstream_st*;
constexpr unsigned int kCuStreamDefault = 0x0;      // CU_STREAM_DEFAULT: ordered with the legacy default stream
constexpr unsigned int kCuStreamNonBlocking = 0x1;  // CU_STREAM_NON_BLOCKING: not ordered with it

using StrictCuStreamCreate = CUresult (*)(CUstream* stream, unsigned int flags);
using StrictCuStreamDestroy = CUresult (*)(CUstream stream);
using StrictCuMemcpyHtoDAsync = CUresult (*)(CUdeviceptr dst, const void* src, size_t size, CUstream stream);
using StrictCuStreamSynchronize = CUresult (*)(CUstream stream);
