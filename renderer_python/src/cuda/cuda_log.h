#pragma once
// Log lines of the CUDA layer: ERROR and WARNING lines under "CUDA API", and assertion
// lines whose message is itself the format.

#include "core/log.h"

#define KIV_CUDA_LOG_ERROR(...) log_globals::get_logger()->log(LogLevel::Error, "CUDA API", __VA_ARGS__)
#define KIV_CUDA_LOG_WARNING(...) log_globals::get_logger()->log(LogLevel::Warning, "CUDA API", __VA_ARGS__)
#define KIV_CUDA_LOG_INFO(...) log_globals::get_logger()->log(LogLevel::Info, "CUDA API", __VA_ARGS__)
#define KIV_CUDA_ASSERT_MESSAGE(...) \
    log_globals::get_logger()->log(LogLevel::Error, KIV_ASSERT_TAG, __VA_ARGS__)
