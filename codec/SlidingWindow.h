// A linear history buffer: the cursor walks forward through history + window
// elements and the last `history` elements are copied back to the front once
// per window, so the newest N values are always contiguous behind the cursor.
#pragma once

#include <cstring>
#include <memory>

template <class T>
class CSlidingWindow {
public:
    CSlidingWindow(int window, int history)
        : m_buffer(new T[history + window]),
          m_cursor(nullptr),
          m_history(history),
          m_window(window) {
        Clear();
    }

    // Elements 0 ... N zeroed, cursor at element N.
    void Clear() {
        std::memset(m_buffer.get(), 0, sizeof(T) * (m_history + 1));
        m_cursor = m_buffer.get() + m_history;
    }

    void Advance() {
        ++m_cursor;
        if (m_cursor == m_buffer.get() + m_history + m_window) Recenter();
    }

    // The owner re-centres itself after every `window` steps.
    void AdvanceUnchecked() { ++m_cursor; }

    // Steps left before the next re-centring, and a move by up to that many.
    int Room() const { return int(m_buffer.get() + m_history + m_window - m_cursor); }
    void Skip(int steps) {
        m_cursor += steps;
        if (m_cursor == m_buffer.get() + m_history + m_window) Recenter();
    }

    void Recenter() {
        std::memmove(m_buffer.get(), m_cursor - m_history, sizeof(T) * m_history);
        m_cursor = m_buffer.get() + m_history;
    }

    // Offset 0 is the current element, -1 ... -N the previous ones.
    T& operator[](int offset) { return m_cursor[offset]; }
    const T& operator[](int offset) const { return m_cursor[offset]; }

    // The current element; the N previous ones are at Cursor() - N ... Cursor() - 1.
    T* Cursor() { return m_cursor; }
    const T* Cursor() const { return m_cursor; }

private:
    std::unique_ptr<T[]> m_buffer;
    T* m_cursor;
    int m_history;
    int m_window;
};
