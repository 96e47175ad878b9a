#pragma once
// Scoped hold of one object's lock (ObjectLock through Lock/Unlock). Unlocking
// twice is harmless.

template <class Object>
class CSLock {
public:
    explicit CSLock(Object& object) noexcept : m_object(object)
    {
        m_object.Lock();
        m_locked = true;
    }
    ~CSLock() { Unlock(); }
    CSLock(const CSLock&) = delete;
    CSLock& operator=(const CSLock&) = delete;

    void Lock() noexcept
    {
        if (!m_locked) {
            m_object.Lock();
            m_locked = true;
        }
    }
    void Unlock() noexcept
    {
        if (m_locked) {
            m_object.Unlock();
            m_locked = false;
        }
    }

private:
    Object& m_object;
    bool m_locked = false;
};
