/*
 * Keeps the message line as a fixed buffer of MESSAGE_CAPACITY characters in which blanks mark
 * empty space. show_message writes into the buffer, cuts at capacity and re-wraps the whole text
 * each time. clear_message_display only hides it. Every change then calls the observers. The mutex
 * guards the buffer, the shown flag and the observer list. Observers run after the lock is
 * released.
 */
#include "model/message_line.h"

#include <cstring>

namespace qv {

MessageLine::MessageLine() { std::memset(text_, ' ', sizeof text_); }

void MessageLine::show_message(std::string_view text, bool append) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Trailing blanks of the new text are dropped, since blanks in the buffer mean unused
        // space.
        std::string_view t = trim_trailing(text);
        std::size_t start = 0;
        if (append) {
            // When appending, writing starts right after the last non-blank character: "abc"
            // followed by ", x" gives "abc, x".
            std::size_t g = MESSAGE_CAPACITY;
            while (g > 0 && text_[g - 1] == ' ') --g;
            start = g;
        } else {
            std::memset(text_, ' ', sizeof text_);
        }
        // Characters that would pass capacity are dropped silently.
        for (std::size_t i = 0; i < t.size() && start + i < MESSAGE_CAPACITY; ++i)
            text_[start + i] = t[i];

        std::size_t n = MESSAGE_CAPACITY;
        while (n > 0 && text_[n - 1] == ' ') --n;
        // Earlier line breaks are turned back into blanks, so wrapping is recomputed over the
        // whole text and an append never keeps breaks at stale positions.
        for (std::size_t i = 0; i < n; ++i)
            if (text_[i] == '\n') text_[i] = ' ';
        // A line ends at the first blank after its 100th character.
        int c = 0;
        for (std::size_t i = 0; i < n; ++i) {
            ++c;
            // c counts characters since the last break. The first blank at or after the 101st
            // character becomes a line feed, and counting restarts after it. A run with no blank
            // is never broken.
            if (c >= 101 && text_[i] == ' ') {
                text_[i] = '\n';
                c = 0;
            }
        }
        // Set even when the text is empty, so a message after clear_message_display shows again.
        shown_ = true;
    }
    // Called outside the lock, so an observer may call displayed_text without blocking on the
    // non-recursive mutex.
    notify();
}

void MessageLine::clear_message_display() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shown_ = false;
    }
    notify();
}

std::string MessageLine::message_text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Trailing blanks of the buffer are cut off, so unused space never reaches callers.
    return trimmed(std::string_view(text_, MESSAGE_CAPACITY));
}

std::string MessageLine::displayed_text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shown_) return {};
    return trimmed(std::string_view(text_, MESSAGE_CAPACITY));
}

void MessageLine::add_observer(Observer observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.push_back(std::move(observer));
}

void MessageLine::notify() {
    std::vector<Observer> copy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The list is copied under the lock and called outside it, so an observer added during
        // notification cannot disturb the loop.
        copy = observers_;
    }
    for (auto& o : copy) o();
}

}  // namespace qv
