// The failure report of backend::check_cu_result, line by line.

#include "cuda_test_support.h"

namespace {

class CudaCheckResultTest : public CudaTest {};

}  // namespace

TEST_F(CudaCheckResultTest, SuccessPrintsNothing) {
    EXPECT_TRUE(backend::check_cu_result(CUDA_SUCCESS, "backend::cu_mem_allocate 0", "CudaDriverLoader::cuMemAlloc",
                                         "", false));
    EXPECT_TRUE(mLog.mLines.empty());
}

TEST_F(CudaCheckResultTest, FailureReportsCallerCallAndBothStatuses) {
    KIV_REQUIRE_HOST_MEMORY_DEVICE();
    EXPECT_FALSE(backend::check_cu_result(CUDA_ERROR_OUT_OF_MEMORY, "backend::cu_mem_allocate 0",
                                          "CudaDriverLoader::cuMemAlloc", "extra text", false));
    EXPECT_EQ(lines_of(mLog), (std::vector<std::string>{"CUDA API|Driver API ERROR:",
                                                         "CUDA API|Caller: backend::cu_mem_allocate 0",
                                                         "CUDA API|Call:   CudaDriverLoader::cuMemAlloc, extra text",
                                                         "CUDA API|Launch status: out of memory",
                                                         "CUDA API|Kernel status: no error"}));
    for (const LogLine& line : mLog.mLines) EXPECT_EQ(line.level, LogLevel::Error);
}

TEST_F(CudaCheckResultTest, UninitialisedDriverReportsExactlyTwoLines) {
    EXPECT_FALSE(backend::check_cu_result(CUDA_ERROR_NOT_INITIALIZED, "backend::cu_mem_allocate 0",
                                          "CudaDriverLoader::cuMemAlloc", "", false));
    EXPECT_EQ(lines_of(mLog), not_initialised_lines());
    for (const LogLine& line : mLog.mLines) EXPECT_EQ(line.level, LogLevel::Error);
}

TEST_F(CudaCheckResultTest, CodeWithoutADriverTextReportsUnknownError) {
    KIV_REQUIRE_HOST_MEMORY_DEVICE();
    EXPECT_FALSE(backend::check_cu_result(12345, nullptr, nullptr, nullptr, false));
    EXPECT_EQ(lines_of(mLog), (std::vector<std::string>{"CUDA API|Driver API ERROR:", "CUDA API|Caller: ",
                                                         "CUDA API|Call:   , ", "CUDA API|Launch status: unknown error",
                                                         "CUDA API|Kernel status: no error"}));
}

TEST_F(CudaCheckResultTest, SynchronisingCheckReportsAFailedSynchronisationAndAsserts) {
    KIV_REQUIRE_HOST_MEMORY_DEVICE();
    const CudaDriverLoader* driver = CudaDriverLoader::ensure_loaded();
    CudaContext* context = backend::retain_cuda_device(0);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(driver->cuCtxPushCurrent_v2(context->mContext), CUDA_SUCCESS);

    // A clean synchronisation with a clean result: nothing.
    EXPECT_TRUE(backend::check_cu_result(CUDA_SUCCESS, "caller", "call", "", true));
    EXPECT_TRUE(mLog.mLines.empty());

    // A failing synchronisation forces the report although the call succeeded.
    cuda_driver_testing::host_device_fail_next(kCudaEntry_cuCtxSynchronize, CUDA_ERROR_ILLEGAL_ADDRESS);
    EXPECT_FALSE(backend::check_cu_result(CUDA_SUCCESS, "caller", "call", "extra", true));
    EXPECT_EQ(lines_of(mLog),
              (std::vector<std::string>{"CUDA API|Driver API ERROR:", "CUDA API|Caller: caller",
                                        "CUDA API|Call:   call, extra", "CUDA API|Launch status: no error",
                                        "CUDA API|Kernel status: an illegal memory access was encountered",
                                        "KIV][ASSERT_FAILURE|CUDA API: Generating assert to examine call stack."}));
    mLog.mLines.clear();

    // A failed call with the flag: reported, then the assertion.
    EXPECT_FALSE(backend::check_cu_result(CUDA_ERROR_INVALID_VALUE, "caller", "call", "", true));
    EXPECT_EQ(lines_of(mLog),
              (std::vector<std::string>{"CUDA API|Driver API ERROR:", "CUDA API|Caller: caller", "CUDA API|Call:   call, ",
                                        "CUDA API|Launch status: invalid argument", "CUDA API|Kernel status: no error",
                                        "KIV][ASSERT_FAILURE|CUDA API: Generating assert to examine call stack."}));

    ASSERT_EQ(driver->cuCtxPopCurrent_v2(nullptr), CUDA_SUCCESS);
    backend::release_cuda_device(context);
}
