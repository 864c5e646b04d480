#pragma once
// Move-only owners for GLib objects and strings, so every reference taken is
// dropped exactly once.

#include <glib-object.h>

#include <utility>

#include "common/ui_thread.h"

namespace orvelle::platform::gtk {

template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" result).
    explicit GObjectPtr(T* owned) : m_ptr(owned) {}
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) reset(std::exchange(other.m_ptr, nullptr));
        return *this;
    }
    ~GObjectPtr() { reset(); }

    // Adds a reference to an object somebody else owns ("transfer none").
    static GObjectPtr ref(T* borrowed) {
        return GObjectPtr(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr);
    }

    T* get() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    void reset(T* owned = nullptr) {
        if (m_ptr) {
            if (ui_thread::RELEASES_CHECKED && !ui_thread::is_current()) {
                ui_thread::released_off_ui_thread(G_OBJECT_TYPE_NAME(m_ptr));
            }
            g_object_unref(m_ptr);
        }
        m_ptr = owned;
    }

private:
    T* m_ptr = nullptr;
};

class GCharPtr {
public:
    explicit GCharPtr(gchar* owned) : m_ptr(owned) {}
    GCharPtr(const GCharPtr&) = delete;
    GCharPtr& operator=(const GCharPtr&) = delete;
    ~GCharPtr() { g_free(m_ptr); }
    const gchar* get() const { return m_ptr; }

private:
    gchar* m_ptr;
};

class GErrorPtr {
public:
    GErrorPtr() = default;
    GErrorPtr(const GErrorPtr&) = delete;
    GErrorPtr& operator=(const GErrorPtr&) = delete;
    ~GErrorPtr() {
        if (m_ptr) g_error_free(m_ptr);
    }
    GError** out() { return &m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    const char* message() const { return m_ptr ? m_ptr->message : ""; }

private:
    GError* m_ptr = nullptr;
};

}  // namespace orvelle::platform::gtk
