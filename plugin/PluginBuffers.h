// The buffers handed to a plugin, and the default-parameters record, each ending at a
// no-access page: a write past its end faults at once, inside the plugin's call, instead
// of overwriting our memory.
#pragma once
#include <windows.h>

#include <cstring>
#include <vector>

#include "plugin/ContPlug.h"
#include "plugin/Guard.h"

class PluginBuffers {
  public:
    enum Which { Name, Units, Detect, Value, Params, Count };
    static size_t Size(Which w) { return w == Params ? sizeof(TPluginDefaultParams) : PluginBufferSize; }

    PluginBuffers() {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        page_ = si.dwPageSize;
        span_ = (PluginBufferSize + page_ - 1) / page_ * page_ + page_;
        base_ = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, span_ * Count, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!base_) {  // then plain memory, unguarded
            fallback_.resize(Count * PluginBufferSize);
            return;
        }
        for (size_t i = 0; i < Count; ++i) {
            DWORD old;
            VirtualProtect(GuardPage(i), page_, PAGE_NOACCESS, &old);
        }
    }
    ~PluginBuffers() {
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    PluginBuffers(const PluginBuffers&) = delete;
    PluginBuffers& operator=(const PluginBuffers&) = delete;

    unsigned char* operator[](Which w) {
        return base_ ? GuardPage(w) - Size(w) : fallback_.data() + w * PluginBufferSize;
    }
    unsigned char* Zeroed(Which w) {
        unsigned char* p = (*this)[w];
        std::memset(p, 0, Size(w));
        return p;
    }
    // The buffer whose end the address lies just past (in the page after it), else Count.
    Which PastTheEndOf(uintptr_t address) const {
        for (size_t i = 0; base_ && i < Count; ++i) {
            const auto end = reinterpret_cast<uintptr_t>(GuardPage(i));
            if (address >= end && address - end < page_) return static_cast<Which>(i);
        }
        return Count;
    }

  private:
    unsigned char* GuardPage(size_t i) const { return base_ + i * span_ + span_ - page_; }

    size_t page_ = 4096, span_ = 0;
    unsigned char* base_ = nullptr;
    std::vector<unsigned char> fallback_;
};

// The one line after an exception's message, for causes the message cannot name: a stack
// overflow, abort(), a write past the end of one of `buffers`. Empty for the others.
inline std::wstring FaultDetail(const GuardFault& fault, const PluginBuffers& buffers) {
    switch (fault.code) {
        case GuardStackOverflowCode:
            return L"\nstack overflow";
        case GuardAbortCode:
            return L"\nabort()";
        case GuardThreadEndedCode:
            return L"\n" + fault.Describe();
        case GuardAccessViolationCode:
            if (fault.access != 1) return {};
            switch (buffers.PastTheEndOf(fault.target)) {
                case PluginBuffers::Count:
                    return {};
                case PluginBuffers::Params:
                    return L"\nwrote past the end of the 272-byte record";
                default:
                    return L"\nwrote past the end of the 4096-byte buffer";
            }
        default:
            return {};
    }
}
