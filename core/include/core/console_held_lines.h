#pragma once
// The lines the console logger holds back: written later, in their order, by
// whichever thread has the turn to write (see ConsoleLogger in core/log.h).
//
// What is kept is bounded: a line that would take the bytes held past the
// bound (or finds no memory) is not kept but counted, in a marker that stands
// in its place in the order and counts on while lines keep being left out. The
// marker goes out as one line of its own: "[WARNING][ConsoleLogger]
// ConsoleLogger: <n> lines left out while standard output had no room.". A line
// is kept whatever its size while nothing else is held, and the rest of a line
// that has begun to go out is kept ahead of all, so no line is cut.
#include <atomic>
#include <cstddef>
#include <mutex>

#include "core/types.h"

// The bytes of held lines (their text and bookkeeping) that the console logger
// keeps at most: past it, lines are counted, not kept.
constexpr size_t kConsoleHeldBytes = size_t(16) << 20;

// One held line: a copy of a line's text (right behind this record), or a
// marker that counts the lines left out in its place.
struct ConsoleHeldLine {
    ConsoleHeldLine* next = nullptr;
    char* text = nullptr;
    size_t size = 0;
    // The bytes of the text that have gone out (a file may take part of a line).
    size_t written = 0;
    // A marker's count of lines; its text is made as it is about to go out.
    u64 leftOut = 0;
    bool marker = false;
    // A marker's text is fixed: its count no longer grows.
    bool sealed = false;
};

// A marker's storage, in the list's own: a line left out is always counted,
// also where there is no memory for anything more.
struct ConsoleLeftOutMarker {
    ConsoleHeldLine line;
    bool inUse = false;
    char text[128] = {};
};

class ConsoleHeldLines {
public:
    constexpr ConsoleHeldLines() = default;
    ConsoleHeldLines(const ConsoleHeldLines&) = delete;
    ConsoleHeldLines& operator=(const ConsoleHeldLines&) = delete;

    // One load: whether anything (a line, a part of one, a marker) is held.
    bool empty() const { return mCount.load(std::memory_order_seq_cst) == 0; }

    // Keeps a copy of a line behind all others, or counts it as left out:
    // past the bound, or where there is no memory for it.
    void push_back(const char* data, size_t size);
    // Keeps the rest of a line whose beginning went out, ahead of all others,
    // whatever the bound; false where there is no memory for it.
    bool push_front(const char* data, size_t size);

    // The bytes of the first held line not yet written (a marker's text is
    // fixed here); false when nothing is held. Only the holder of the turn to
    // write calls this and advance().
    bool head(const char*& data, size_t& size);
    // The first held line's next written bytes went out; it is let go of once
    // all have. Written bytes 0 after head() leaves a marker's count open.
    void advance(size_t written);

    // The bytes kept at most; kConsoleHeldBytes unless a test sets another.
    void set_bound(size_t bytes);

    // fork(): the list is kept still while the process is copied; the child
    // forgets the parent's lines, which are the parent's to write.
    void lock_for_fork() { mMutex.lock(); }
    void unlock_in_parent() { mMutex.unlock(); }
    void clear_in_child();

private:
    ConsoleHeldLine* new_line(const char* data, size_t size);
    ConsoleHeldLine* new_marker();
    // With the list locked.
    void append(ConsoleHeldLine* line);
    void let_go(ConsoleHeldLine* line);

    std::mutex mMutex;
    ConsoleHeldLine* mFirst = nullptr;
    ConsoleHeldLine* mLast = nullptr;
    // Entries held, the one being written included.
    std::atomic<u32> mCount{0};
    size_t mBytes = 0;
    size_t mBound = kConsoleHeldBytes;
    // At most two markers are ever held: one at the head whose text is fixed
    // as it goes out, one at the tail that counts.
    ConsoleLeftOutMarker mMarkers[2];
};
