// A pointer that owns its target or merely borrows it, for the few places
// where that is decided at run time (a CIO opened by name versus one handed
// in by a caller). Fixed ownership uses std::unique_ptr instead.
#pragma once

template <class T>
class CMaybeOwned {
public:
    CMaybeOwned() = default;
    CMaybeOwned(T* target, bool owns) : m_target(target), m_owns(owns) {}
    ~CMaybeOwned() { Reset(); }

    CMaybeOwned(const CMaybeOwned&) = delete;
    CMaybeOwned& operator=(const CMaybeOwned&) = delete;

    void Assign(T* target, bool owns) {
        Reset();
        m_target = target;
        m_owns = owns;
    }
    void Reset() {
        if (m_owns) delete m_target;
        m_target = nullptr;
        m_owns = false;
    }

    T* get() const { return m_target; }
    T* operator->() const { return m_target; }
    explicit operator bool() const { return m_target != nullptr; }
    bool owns() const { return m_owns; }

private:
    T* m_target = nullptr;
    bool m_owns = false;
};
