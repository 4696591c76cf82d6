// The buffers handed to a plugin, and the default-parameters record, each ending at a
// no-access page: a write past its end faults at once, inside the plugin's call, instead
// of overwriting our memory.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/ContPlug.h"
#include "sys/Guard.h"
#include "sys/Memory.h"

class PluginBuffers {
  public:
    enum Which { Name, Units, Detect, Value, Params, Count };
    static size_t Size(Which w) { return w == Params ? sizeof(TPluginDefaultParams) : PluginBufferSize; }

    PluginBuffers() {
        page_ = sys::PageSize();
        const size_t largest = std::max<size_t>(PluginBufferSize, sizeof(TPluginDefaultParams));
        span_ = (largest + page_ - 1) / page_ * page_ + page_;
        base_ = static_cast<unsigned char*>(sys::AllocatePages(span_ * Count));
        if (!base_) {  // then plain memory, unguarded
            fallback_.resize(Count * largest);
            return;
        }
        for (size_t i = 0; i < Count; ++i) sys::ProtectNoAccess(GuardPage(i), page_);
    }
    ~PluginBuffers() {
        if (base_) sys::FreePages(base_, span_ * Count);
    }
    PluginBuffers(const PluginBuffers&) = delete;
    PluginBuffers& operator=(const PluginBuffers&) = delete;

    unsigned char* operator[](Which w) {
        const size_t largest = std::max<size_t>(PluginBufferSize, sizeof(TPluginDefaultParams));
        return base_ ? GuardPage(w) - Size(w) : fallback_.data() + w * largest;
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
// overflow, abort(), the end of a thread or of the process, a write past the end of one of
// `buffers`. Empty for the others.
inline std::wstring FaultDetail(const GuardFault& fault, const PluginBuffers& buffers) {
    switch (fault.kind) {
        case FaultKind::StackOverflow:
            return L"\nstack overflow";
        case FaultKind::Abort:
            return L"\nabort()";
        case FaultKind::ThreadEnded:
            return L"\n" + fault.Describe();
        case FaultKind::Exit:
            return L"\n" + fault.Describe() + L" called at " + fault.Where();
        case FaultKind::Script:
            return L"\n" + fault.text;
        case FaultKind::Access:
            if (fault.access != 1) return {};
            switch (buffers.PastTheEndOf(fault.target)) {
                case PluginBuffers::Count:
                    return {};
                case PluginBuffers::Params:
                    return L"\nwrote past the end of the " + std::to_wstring(sizeof(TPluginDefaultParams)) +
                           L"-byte record";
                default:
                    return L"\nwrote past the end of the " + std::to_wstring(PluginBufferSize) + L"-byte buffer";
            }
        default:
            return {};
    }
}
