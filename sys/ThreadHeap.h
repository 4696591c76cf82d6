// A heap of its own for a thread that allocates much while others do too. Under Wine every
// allocation of the process takes the one lock of the C library's heap, and threads that
// wait for it spin: a corpus run's lanes, each decoding its evaluation process's records,
// spent ten times the processor's time of the work itself there. What a thread allocates
// while its scope lives comes from its own heap (freed from any thread), which goes when the
// scope and the last of its blocks have. Elsewhere (Unix: the C library gives each thread an
// arena of its own) the scope does nothing. Blocks of other threads, and large ones, come
// from the C library as before.
#pragma once

namespace sys {

class OwnHeapScope {
  public:
    OwnHeapScope();
    ~OwnHeapScope();
    OwnHeapScope(const OwnHeapScope&) = delete;
    OwnHeapScope& operator=(const OwnHeapScope&) = delete;

  private:
    void* heap_ = nullptr;
    void* outer_ = nullptr;
};

}  // namespace sys
