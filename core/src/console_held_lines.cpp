/*
 * A mutex-guarded queue of lines waiting for standard output, bounded in bytes. Each line is one
 * malloc holding its header and text. When a line can't be kept, a marker from the fixed mMarkers
 * slots is appended instead; it counts the lines left out until head formats its warning. A writer
 * reads the first entry with head, then reports with advance how much went out, and mCount mirrors
 * the number of queued entries for readers outside the lock.
 */
#include "core/console_held_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// What a kept line counts against the bound.
size_t cost_of(size_t size) { return sizeof(ConsoleHeldLine) + size; }

}  // namespace

ConsoleHeldLine* ConsoleHeldLines::new_line(const char* data, size_t size) {
    // Header and text share one allocation; the text follows the struct and carries no NUL
    // terminator.
    void* storage = std::malloc(cost_of(size));
    if (!storage) return nullptr;
    auto* line = new (storage) ConsoleHeldLine();
    line->text = reinterpret_cast<char*>(line + 1);
    line->size = size;
    std::memcpy(line->text, data, size);
    return line;
}

// A slot is always free here: a marker is new only where none counts at the
// end of the list, and the only other one there may be is the first, going
// out.
ConsoleHeldLine* ConsoleHeldLines::new_marker() {
    for (ConsoleLeftOutMarker& slot : mMarkers) {
        if (slot.inUse) continue;
        slot.inUse = true;
        slot.line = ConsoleHeldLine();
        slot.line.text = slot.text;
        slot.line.marker = true;
        return &slot.line;
    }
    return nullptr;
}

void ConsoleHeldLines::let_go(ConsoleHeldLine* line) {
    if (!line->marker) {
        std::free(line);
        return;
    }
    for (ConsoleLeftOutMarker& slot : mMarkers)
        if (&slot.line == line) slot.inUse = false;
}

void ConsoleHeldLines::append(ConsoleHeldLine* line) {
    (mLast ? mLast->next : mFirst) = line;
    mLast = line;
    mCount.fetch_add(1, std::memory_order_seq_cst);
}

void ConsoleHeldLines::push_back(const char* data, size_t size) {
    // Copied before the list is locked; let go of again where it is counted.
    ConsoleHeldLine* line = new_line(data, size);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Only an unsealed marker that is last counts; once a line follows it, a later overflow
        // needs a new marker.
        ConsoleHeldLine* counting = mLast && mLast->marker && !mLast->sealed ? mLast : nullptr;
        // The first line of an empty list is kept even over the bound; a marker is made only when
        // the copy failed or the bound would be passed.
        if (!counting && (!line || (mFirst && mBytes + cost_of(size) > mBound)) && (counting = new_marker()))
            append(counting);
        if (counting) {
            ++counting->leftOut;
        } else if (line) {
            append(line);
            mBytes += cost_of(size);
            return;
        }
    }
    // Reached only for a line that was left out, or a copy that failed and is null.
    std::free(line);
}

// Puts a line at the head, outside the bound's test and the markers; returns false only when its
// copy cannot be allocated.
bool ConsoleHeldLines::push_front(const char* data, size_t size) {
    ConsoleHeldLine* line = new_line(data, size);
    if (!line) return false;
    std::lock_guard<std::mutex> lock(mMutex);
    line->next = mFirst;
    mFirst = line;
    if (!mLast) mLast = line;
    mBytes += cost_of(size);
    mCount.fetch_add(1, std::memory_order_seq_cst);
    return true;
}

bool ConsoleHeldLines::head(const char*& data, size_t& size) {
    std::lock_guard<std::mutex> lock(mMutex);
    ConsoleHeldLine* line = mFirst;
    if (!line) return false;
    if (line->marker && !line->sealed) {
        const int length = std::snprintf(
            line->text, sizeof(ConsoleLeftOutMarker::text),
            "[WARNING][ConsoleLogger] ConsoleLogger: %llu line%s left out while standard output had no room.\n",
            static_cast<unsigned long long>(line->leftOut), line->leftOut == 1 ? "" : "s");
        // A negative result gives an empty line; a truncated one is cut to the buffer's size less
        // its terminator.
        line->size = length > 0 ? std::min(size_t(length), sizeof(ConsoleLeftOutMarker::text) - 1) : 0;
        // Once sealed, push_back no longer counts into it, so the number shown stays the one
        // formatted.
        line->sealed = true;
    }
    data = line->text + line->written;
    size = line->size - line->written;
    return true;
}

void ConsoleHeldLines::advance(size_t written) {
    ConsoleHeldLine* done = nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ConsoleHeldLine* line = mFirst;
        if (!line) return;
        // A marker that nothing of has gone out counts on while it is the last.
        if (written == 0 && line->marker && line->written == 0 && line == mLast) line->sealed = false;
        line->written += written;
        // A partial write leaves the entry first, so the next head resumes it from line->written.
        if (line->written < line->size) return;
        mFirst = line->next;
        if (!mFirst) mLast = nullptr;
        if (!line->marker) {
            mBytes -= cost_of(line->size);
            done = line;
        } else {
            let_go(line);
        }
        mCount.fetch_sub(1, std::memory_order_seq_cst);
    }
    // Freed after the lock is dropped; null when the finished entry was a marker.
    std::free(done);
}

void ConsoleHeldLines::set_bound(size_t bytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    mBound = bytes;
}

// Takes no lock and ends by unlocking mMutex, so mMutex must be locked on entry; lines are freed
// and markers go back to their slots.
void ConsoleHeldLines::clear_in_child() {
    for (ConsoleHeldLine* line = mFirst; line;) {
        ConsoleHeldLine* next = line->next;
        let_go(line);
        line = next;
    }
    mFirst = mLast = nullptr;
    mBytes = 0;
    mCount.store(0, std::memory_order_relaxed);
    mMutex.unlock();
}
