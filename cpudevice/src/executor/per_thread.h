// A value of each thread, made on its first use and destroyed as its thread
// ends, through a key of the thread library. A thread_local object with a
// destructor would do the same, but registering that destructor takes
// memory that glibc ends the process without (under an address space
// limit); here a thread that cannot get the value gets std::bad_alloc, its
// caller's to turn into an error.
#pragma once

#include <pthread.h>

#include <memory>
#include <new>

namespace cpudevice::detail {

template <class T>
class PerThread {
 public:
  // The calling thread's value, made on first use; throws std::bad_alloc.
  T& get() { return value_ != nullptr ? *value_ : make(); }
  // The calling thread's value if it has one yet, else null.
  T* existing() const { return value_; }

 private:
  static T& make() {
    static pthread_key_t key;
    static const bool key_made = pthread_key_create(&key, [](void* v) {
                                   delete static_cast<T*>(v);
                                   value_ = nullptr;
                                 }) == 0;
    auto v = std::make_unique<T>();
    if (!key_made || pthread_setspecific(key, v.get()) != 0) throw std::bad_alloc();
    value_ = v.release();
    return *value_;
  }

  static inline thread_local constinit T* value_ = nullptr;
};

}  // namespace cpudevice::detail
