// The graphics function table: backend selection and release, and the route of
// every front-end function to its slot.
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/memory_globals.h"
#include "graphics/graphics_api.h"
#include "test_support.h"

namespace {

// True when every slot of the table holds a function.
bool all_slots_filled(const GraphicsAPI& api) {
    // Starts true and the macro expands one `filled = filled && ...` statement per entry of
    // KIV_GRAPHICS_SLOTS, so a single null field anywhere makes the result false.
    bool filled = true;
#define KIV_TEST_SLOT_CHECK(slot, field, name, Result, params, args) filled = filled && api.field != nullptr;
    KIV_GRAPHICS_SLOTS(KIV_TEST_SLOT_CHECK)
#undef KIV_TEST_SLOT_CHECK
    return filled;
}

// The mirror of all_slots_filled: true only when every field that the slot list names is null.
// That is the state the tests expect after shutdown_backend and after a refused set_backend.
bool all_slots_empty(const GraphicsAPI& api) {
    bool empty = true;
#define KIV_TEST_SLOT_CHECK(slot, field, name, Result, params, args) empty = empty && api.field == nullptr;
    KIV_GRAPHICS_SLOTS(KIV_TEST_SLOT_CHECK)
#undef KIV_TEST_SLOT_CHECK
    return empty;
}

// Counts the entries of KIV_GRAPHICS_SLOTS. The tests compare the count with 149, so adding or
// removing a slot fails them until that number is updated too.
u32 slot_count(const GraphicsAPI& api) {
    u32 n = 0;
#define KIV_TEST_SLOT_COUNT(slot, field, name, Result, params, args) ++n;
    KIV_GRAPHICS_SLOTS(KIV_TEST_SLOT_COUNT)
#undef KIV_TEST_SLOT_COUNT
    return n;
}

TEST(GraphicsApi, SelectsAndReleasesTheVulkanBackend) {
    ScopedLogCapture capture;
    // The table must still be in its default state with no allocators, so this test relies on no
    // earlier test leaving a backend set.
    EXPECT_EQ(gfx::g_api.mBackend, GraphicsBackend::None);
    EXPECT_EQ(gfx::allocator(), nullptr);
    EXPECT_EQ(gfx::temporary_allocator(), nullptr);

    ASSERT_TRUE(gfx::set_backend(GraphicsBackend::Vulkan));
    EXPECT_EQ(gfx::g_api.mBackend, GraphicsBackend::Vulkan);
    EXPECT_EQ(gfx::allocator(), memory_globals::default_allocator());
    ASSERT_NE(gfx::temporary_allocator(), nullptr);
    EXPECT_EQ(gfx::temporary_allocator()->storage_size(), gfx::kTemporaryArenaBytes);
    EXPECT_EQ(slot_count(gfx::g_api), 149u);
    EXPECT_TRUE(all_slots_filled(gfx::g_api));

    // Shutdown must undo every effect of set_backend: the backend kind, both allocators and every
    // slot. The check on the captured lines shows that a normal select and release logs nothing.
    gfx::shutdown_backend();
    EXPECT_EQ(gfx::g_api.mBackend, GraphicsBackend::None);
    EXPECT_EQ(gfx::allocator(), nullptr);
    EXPECT_EQ(gfx::temporary_allocator(), nullptr);
    EXPECT_TRUE(all_slots_empty(gfx::g_api));
    EXPECT_TRUE(capture.logger().lines().empty());
}

TEST(GraphicsApi, UnknownKindIsRefusedWithoutAnArena) {
    ScopedLogCapture capture;
    const u64 before = memory_globals::bytes_in_use();
    // Kinds 0, 3 and 2 are each refused. After every refusal the loop checks that no kind, arena
    // or slot was left behind, so a setup left half done before the refusal would show.
    for (i32 kind : {0, 3, 2}) {
        EXPECT_FALSE(gfx::set_backend(GraphicsBackend(kind))) << kind;
        EXPECT_EQ(gfx::g_api.mBackend, GraphicsBackend::None);
        EXPECT_EQ(gfx::temporary_allocator(), nullptr);
        EXPECT_TRUE(all_slots_empty(gfx::g_api));
    }
    // One line for each of the three refusals.
    EXPECT_EQ(capture.logger().count("Graphics API", "Unknown graphics API."), 3u);
    // Nothing was allocated that a later shutdown would have to find.
    EXPECT_EQ(memory_globals::bytes_in_use(), before);
    // A refusal leaves the general allocator set, unlike the arena, so the table is cleared by
    // hand. shutdown_backend with no backend set would log, as the next test shows.
    EXPECT_NE(gfx::allocator(), nullptr);
    gfx::g_api = GraphicsAPI{};

    // A refused kind does not disturb a backend already set.
    ASSERT_TRUE(gfx::set_backend(GraphicsBackend::Vulkan));
    ArenaAllocator* arena = gfx::temporary_allocator();
    // Kind 7 is refused while Vulkan is set. The same arena pointer afterwards shows that the
    // refusal neither freed nor rebuilt it.
    EXPECT_FALSE(gfx::set_backend(GraphicsBackend(7)));
    EXPECT_EQ(gfx::g_api.mBackend, GraphicsBackend::Vulkan);
    EXPECT_EQ(gfx::temporary_allocator(), arena);
    gfx::shutdown_backend();
    EXPECT_EQ(memory_globals::bytes_in_use(), before);
}

TEST(GraphicsApi, SecondSelectionAndReleaseWithoutBackendAreReported) {
    ScopedLogCapture capture;
    const u64 before = memory_globals::bytes_in_use();
    ASSERT_TRUE(gfx::set_backend(GraphicsBackend::Vulkan));
    ArenaAllocator* arena = gfx::temporary_allocator();
    // A second selection of the same kind returns true and only logs the assert. The unchanged
    // arena pointer and the full table show that nothing was set up a second time.
    EXPECT_TRUE(gfx::set_backend(GraphicsBackend::Vulkan));
    EXPECT_EQ(capture.logger().count(kAssertTag, "GraphicsAPI: The backend has already been set."), 1u);
    EXPECT_EQ(gfx::temporary_allocator(), arena);
    EXPECT_TRUE(all_slots_filled(gfx::g_api));
    gfx::shutdown_backend();
    EXPECT_EQ(memory_globals::bytes_in_use(), before);

    capture.logger().clear();
    // With nothing set, shutdown logs the assert and then the same unknown-API line that a refused
    // kind gives, in that order, and still leaves every slot empty.
    gfx::shutdown_backend();
    const std::vector<LoggedLine> lines = capture.logger().lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].tag, kAssertTag);
    EXPECT_EQ(lines[0].text, "GraphicsAPI: The backend has not been set.");
    EXPECT_EQ(lines[1].tag, "Graphics API");
    EXPECT_EQ(lines[1].text, "Unknown graphics API.");
    EXPECT_EQ(gfx::g_api.mBackend, GraphicsBackend::None);
    EXPECT_TRUE(all_slots_empty(gfx::g_api));
}

// --- Every front-end function reaches its own slot with its arguments. ---

// A distinct value of each argument type, from a seed.
template <class T>
T sample_value(u32 seed) {
    // Pointers are made-up addresses 16 bytes apart starting at 0x10000 (seed 2 gives 0x10020).
    // They are never dereferenced: the probe only mixes their bits.
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(uintptr_t(0x10000 + 16 * seed));
    } else if constexpr (std::is_same_v<T, bool>) {
        // A bool alternates with the parity of its seed, so arguments next to each other differ.
        return (seed & 1) != 0;
    } else if constexpr (std::is_enum_v<T> || std::is_arithmetic_v<T>) {
        // Adding one keeps seed 0 from giving 0, the value a default-initialised argument would
        // also have.
        return T(seed + 1);
    } else if constexpr (std::is_same_v<T, WindowCoords>) {
        // The two fields get opposite signs, so a coordinate pair passed with its fields swapped
        // gives a different digest.
        return WindowCoords{i32(seed), -i32(seed)};
    } else {
        // This can only fire when a slot has a parameter type that none of the branches above
        // covers; such a type needs its own branch here.
        static_assert(sizeof(T) == 0, "no sample value for this type");
    }
}

template <class T>
u64 value_bits(const T& v) {
    u64 bits = 0;
    std::memcpy(&bits, &v, sizeof(T) < sizeof(bits) ? sizeof(T) : sizeof(bits));
    return bits;
}

// Mixes the bytes of every argument in order.
template <class... Args>
u64 argument_digest(const Args&... args) {
    // Each argument is folded in left to right, first by XOR and then by a multiply. The order
    // matters: swapping two unequal arguments changes the digest.
    u64 h = 1469598103934665603ull;
    ((h = (h ^ value_bits(args)) * 1099511628211ull), ...);
    return h;
}

// Shared by Probe::call, which writes them, and check_route, which resets them before each call so
// that a value left from the previous slot cannot pass.
u32 gCalledSlot = ~0u;
u64 gReceivedDigest = 0;

// Only the specialisation below is defined. It splits a function-pointer type into its result and
// parameter types.
template <u32 Slot, class Fn>
struct Probe;

template <u32 Slot, class Result, class... Args>
struct Probe<Slot, Result (*)(Args...)> {
    // When installed in a table field, records its Slot and the digest of what it received. It
    // returns sample_value<Result>(Slot), the value that check_route expects back, so a front end
    // that drops or changes the return value is caught.
    static Result call(Args... args) {
        gCalledSlot = Slot;
        gReceivedDigest = argument_digest(args...);
        if constexpr (!std::is_void_v<Result>) return sample_value<Result>(Slot);
    }
};

// Each parameter position gets its own seed (seed + I + 1), so two parameters of one type get
// different values and a front end that swaps them changes the digest.
template <class... Args, size_t... I>
std::tuple<Args...> sample_arguments(u32 seed, std::index_sequence<I...>) {
    return std::tuple<Args...>{sample_value<Args>(seed + u32(I) + 1)...};
}

template <u32 Slot, class Result, class... Args>
void check_route(Result (*&field)(Args...), Result (*frontEnd)(Args...)) {
    field = &Probe<Slot, Result (*)(Args...)>::call;
    // Multiplying the slot by 31 spaces out the seeds of different slots. Slot 2 with three
    // parameters gets seed 62 and so the values of seeds 63, 64 and 65.
    const std::tuple<Args...> args = sample_arguments<Args...>(Slot * 31, std::index_sequence_for<Args...>{});
    gCalledSlot = ~0u;
    gReceivedDigest = 0;
    if constexpr (std::is_void_v<Result>) {
        std::apply(frontEnd, args);
    } else {
        const Result result = std::apply(frontEnd, args);
        EXPECT_EQ(value_bits(result), value_bits(sample_value<Result>(Slot))) << "slot " << Slot;
    }
    // The slot check catches a front end wired to another field. The digest, recomputed over the
    // same tuple, catches arguments that were dropped, reordered or changed.
    EXPECT_EQ(gCalledSlot, Slot);
    EXPECT_EQ(gReceivedDigest, std::apply([](const auto&... a) { return argument_digest(a...); }, args))
        << "slot " << Slot;
}

TEST(GraphicsApi, EveryFrontEndFunctionReachesItsSlot) {
    // Every field is overwritten with a probe, so the table is saved here and restored afterwards
    // for the tests that run later.
    const GraphicsAPI saved = gfx::g_api;
    u32 checked = 0;
// For each slot the macro turns a capture-less lambda with the front end's exact parameter list
// into a plain function pointer. It hands that pointer, with the field by reference, to
// check_route, whose template needs the two signatures to match.
#define KIV_TEST_ROUTE(slot, field, name, Result, params, args)                                 \
    {                                                                                           \
        using FrontEnd = Result(*) params;                                                      \
        FrontEnd frontEnd = [] params -> Result { return gfx::name args; };                     \
        check_route<slot>(gfx::g_api.field, frontEnd);                                           \
        ++checked;                                                                              \
    }
    KIV_GRAPHICS_SLOTS(KIV_TEST_ROUTE)
#undef KIV_TEST_ROUTE
    gfx::g_api = saved;
    // Equal to slot_count, which shows that every slot in the list was exercised.
    EXPECT_EQ(checked, 149u);
}

}  // namespace
