// Handles. Every handle the window system gives out (windows, menus, device
// contexts, fonts, icons, cursors) is a 16-bit value from one pool, so that a
// window handle fits the low word of a WM_COMMAND lParam as it did on 16-bit
// Windows, and a stale or foreign handle is simply not found. Private to
// platform/.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform::detail {

// The pool's state, owned by the window system.
struct HandlePool {
    std::unordered_set<uint16_t> live;
    uint16_t next;
    HandlePool();
};

// A free value, or 0 when every value is in use.
uint16_t allocateHandle();
void releaseHandle(uint16_t value);

inline uint16_t handleValue(const void* handle) {
    auto v = reinterpret_cast<uintptr_t>(handle);
    return v <= 0xFFFF ? static_cast<uint16_t>(v) : 0;
}

template <class H>
H makeHandle(uint16_t value) {
    return reinterpret_cast<H>(static_cast<uintptr_t>(value));
}

// Objects of one kind, found by handle. Entries keep their creation order.
template <class T>
class HandleTable {
  public:
    // The new object's handle value; 0 when the pool is empty, and the
    // object is then destroyed at once.
    uint16_t add(std::unique_ptr<T> object) {
        uint16_t v = allocateHandle();
        if (v != 0) {
            entries_[v] = Entry{nextSeq_++, std::move(object)};
        }
        return v;
    }
    T* find(const void* handle) const {
        auto it = entries_.find(handleValue(handle));
        return it == entries_.end() ? nullptr : it->second.object.get();
    }
    std::unique_ptr<T> take(const void* handle) {
        auto it = entries_.find(handleValue(handle));
        if (it == entries_.end()) {
            return nullptr;
        }
        auto object = std::move(it->second.object);
        releaseHandle(it->first);
        entries_.erase(it);
        return object;
    }
    // Handle values in creation order.
    std::vector<uint16_t> values() const;
    bool empty() const { return entries_.empty(); }

  private:
    struct Entry {
        uint64_t seq;
        std::unique_ptr<T> object;
    };
    std::unordered_map<uint16_t, Entry> entries_;
    uint64_t nextSeq_ = 0;
};

template <class T>
std::vector<uint16_t> HandleTable<T>::values() const {
    std::vector<std::pair<uint64_t, uint16_t>> order;
    order.reserve(entries_.size());
    for (const auto& [v, e] : entries_) {
        order.emplace_back(e.seq, v);
    }
    std::sort(order.begin(), order.end());
    std::vector<uint16_t> out;
    out.reserve(order.size());
    for (const auto& p : order) {
        out.push_back(p.second);
    }
    return out;
}

}  // namespace platform::detail
