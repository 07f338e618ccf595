/*
 * Hides a bound call behind one virtual run(), so that the code which runs it needs nothing but a
 * closure pointer. The new_callback and new_permanent_callback factories choose a class in the
 * internal namespace by the shape of their arguments and give it the flag that decides whether
 * run() ends by deleting the closure. A one-shot closure must therefore live on the heap, and one
 * that is dropped without being run has to be deleted by its holder. No lock is taken here: a
 * closure run from two threads at once relies on its target to cope.
 */
#pragma once
// Callbacks that the transport runs on its own threads.
//
// A closure is either one-shot (it deletes itself after running once) or
// permanent (its owner deletes it). The concrete forms bind an object and a
// member function, or a free function, to the arguments given at creation;
// the arguments are stored by value. Any other callable goes in as a
// standard function object.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace rpcline {

class closure {
 public:
  closure() = default;
  // A copy of a one-shot closure would be a second object with its own self-deletion, so closures
  // are passed around by pointer.
  closure(const closure&) = delete;
  closure& operator=(const closure&) = delete;
  // Virtual because closures are deleted through a base pointer, as function_object_closure::run
  // does.
  virtual ~closure();
  // After a one-shot closure has run, the caller's pointer is dead and must be neither used nor
  // deleted.
  virtual void run() = 0;
};

namespace internal {

// Keeps an argument out of template deduction, so that the bound function's
// signature alone decides the argument types.
template <typename T>
struct identity {
  // With Arg1 taken as int64_t from the method, a literal 5 simply converts. Were the argument
  // deduced as well, int and int64_t would conflict and the call would not compile.
  typedef T type;
};

// Decay strips references and const: a const std::string& parameter is kept as a std::string, so
// it cannot dangle when the closure runs later. A pointer stays a pointer, and what it points to
// must outlive the run.
template <typename T>
using stored_t = typename std::decay<T>::type;

// The object is a bare pointer that the closure does not own; it must outlive the last run.
template <typename Class, typename Arg1>
class method_closure_1 : public closure {
 public:
  typedef void (Class::*method_type)(Arg1);

  // The argument is copied into its member, not moved, so a move-only type cannot be bound this
  // way.
  method_closure_1(Class* object, method_type method, bool delete_after_run, Arg1 arg1)
      : object_(object), method_(method), delete_after_run_(delete_after_run), arg1_(arg1) {}

  void run() override {
    // Read before the call, because the method may itself delete a permanent closure, after which
    // no member can be read.
    const bool delete_after_run = delete_after_run_;
    (object_->*method_)(arg1_);
    // Has to stay the last statement, since no member exists after it.
    if (delete_after_run) delete this;
  }

 private:
  Class* object_;
  method_type method_;
  bool delete_after_run_;
  // Passed as an lvalue on each run: a method taking a non-const reference changes the value that
  // the next run of a permanent closure sees.
  stored_t<Arg1> arg1_;
};

// The two-argument form, with the same demands on the object's lifetime and on copyable arguments.
template <typename Class, typename Arg1, typename Arg2>
class method_closure_2 : public closure {
 public:
  typedef void (Class::*method_type)(Arg1, Arg2);

  method_closure_2(Class* object, method_type method, bool delete_after_run, Arg1 arg1, Arg2 arg2)
      : object_(object), method_(method), delete_after_run_(delete_after_run), arg1_(arg1), arg2_(arg2) {}

  void run() override {
    const bool delete_after_run = delete_after_run_;
    (object_->*method_)(arg1_, arg2_);
    if (delete_after_run) delete this;
  }

 private:
  Class* object_;
  method_type method_;
  bool delete_after_run_;
  stored_t<Arg1> arg1_;
  stored_t<Arg2> arg2_;
};

// Binds a free function, so just the pointers among its arguments have lifetimes to watch.
template <typename Arg1, typename Arg2, typename Arg3>
class function_closure_3 : public closure {
 public:
  typedef void (*function_type)(Arg1, Arg2, Arg3);

  function_closure_3(function_type function, bool delete_after_run, Arg1 arg1, Arg2 arg2, Arg3 arg3)
      : function_(function), delete_after_run_(delete_after_run), arg1_(arg1), arg2_(arg2), arg3_(arg3) {}

  void run() override {
    const bool delete_after_run = delete_after_run_;
    function_(arg1_, arg2_, arg3_);
    if (delete_after_run) delete this;
  }

 private:
  function_type function_;
  bool delete_after_run_;
  stored_t<Arg1> arg1_;
  stored_t<Arg2> arg2_;
  stored_t<Arg3> arg3_;
};

// Only new_callback makes this form and the five-argument one; a permanent closure of that many
// arguments has to go in as a function object.
template <typename Arg1, typename Arg2, typename Arg3, typename Arg4>
class function_closure_4 : public closure {
 public:
  typedef void (*function_type)(Arg1, Arg2, Arg3, Arg4);

  function_closure_4(function_type function, bool delete_after_run, Arg1 arg1, Arg2 arg2, Arg3 arg3, Arg4 arg4)
      : function_(function),
        delete_after_run_(delete_after_run),
        arg1_(arg1),
        arg2_(arg2),
        arg3_(arg3),
        arg4_(arg4) {}

  void run() override {
    const bool delete_after_run = delete_after_run_;
    function_(arg1_, arg2_, arg3_, arg4_);
    if (delete_after_run) delete this;
  }

 private:
  function_type function_;
  bool delete_after_run_;
  stored_t<Arg1> arg1_;
  stored_t<Arg2> arg2_;
  stored_t<Arg3> arg3_;
  stored_t<Arg4> arg4_;
};

template <typename Arg1, typename Arg2, typename Arg3, typename Arg4, typename Arg5>
class function_closure_5 : public closure {
 public:
  typedef void (*function_type)(Arg1, Arg2, Arg3, Arg4, Arg5);

  function_closure_5(function_type function, bool delete_after_run, Arg1 arg1, Arg2 arg2, Arg3 arg3, Arg4 arg4,
                     Arg5 arg5)
      : function_(function),
        delete_after_run_(delete_after_run),
        arg1_(arg1),
        arg2_(arg2),
        arg3_(arg3),
        arg4_(arg4),
        arg5_(arg5) {}

  void run() override {
    const bool delete_after_run = delete_after_run_;
    function_(arg1_, arg2_, arg3_, arg4_, arg5_);
    if (delete_after_run) delete this;
  }

 private:
  function_type function_;
  bool delete_after_run_;
  stored_t<Arg1> arg1_;
  stored_t<Arg2> arg2_;
  stored_t<Arg3> arg3_;
  stored_t<Arg4> arg4_;
  stored_t<Arg5> arg5_;
};

// Runs a standard function object.
class function_object_closure : public closure {
 public:
  // An empty function is accepted here and raises std::bad_function_call when run.
  function_object_closure(std::function<void()> function, bool delete_after_run)
      : function_(std::move(function)), delete_after_run_(delete_after_run) {}

  // A one-shot closure goes even when the function throws.
  void run() override {
    // Null for a permanent closure, so nothing is deleted. Otherwise the deletion waits for the
    // end of the scope, because function_ is a member and must exist while it is being called.
    std::unique_ptr<closure> self(delete_after_run_ ? this : nullptr);
    function_();
  }

 private:
  std::function<void()> function_;
  bool delete_after_run_;
};

}  // namespace internal

// One-shot closures: run once, then delete themselves.
inline closure* new_callback(std::function<void()> function) {
  // Lambdas land here, since the template overloads match nothing but real function and member
  // pointers.
  return new internal::function_object_closure(std::move(function), true);
}

// Class is deduced from both the object and the method, so a derived pointer with a base class's
// method needs a cast. A const method does not match this signature.
template <typename Class, typename Arg1>
closure* new_callback(Class* object, void (Class::*method)(Arg1), typename internal::identity<Arg1>::type arg1) {
  return new internal::method_closure_1<Class, Arg1>(object, method, true, arg1);
}

template <typename Class, typename Arg1, typename Arg2>
closure* new_callback(Class* object, void (Class::*method)(Arg1, Arg2), typename internal::identity<Arg1>::type arg1,
                      typename internal::identity<Arg2>::type arg2) {
  return new internal::method_closure_2<Class, Arg1, Arg2>(object, method, true, arg1, arg2);
}

template <typename Arg1, typename Arg2, typename Arg3>
closure* new_callback(void (*function)(Arg1, Arg2, Arg3), typename internal::identity<Arg1>::type arg1,
                      typename internal::identity<Arg2>::type arg2, typename internal::identity<Arg3>::type arg3) {
  return new internal::function_closure_3<Arg1, Arg2, Arg3>(function, true, arg1, arg2, arg3);
}

template <typename Arg1, typename Arg2, typename Arg3, typename Arg4>
closure* new_callback(void (*function)(Arg1, Arg2, Arg3, Arg4), typename internal::identity<Arg1>::type arg1,
                      typename internal::identity<Arg2>::type arg2, typename internal::identity<Arg3>::type arg3,
                      typename internal::identity<Arg4>::type arg4) {
  return new internal::function_closure_4<Arg1, Arg2, Arg3, Arg4>(function, true, arg1, arg2, arg3, arg4);
}

template <typename Arg1, typename Arg2, typename Arg3, typename Arg4, typename Arg5>
closure* new_callback(void (*function)(Arg1, Arg2, Arg3, Arg4, Arg5), typename internal::identity<Arg1>::type arg1,
                      typename internal::identity<Arg2>::type arg2, typename internal::identity<Arg3>::type arg3,
                      typename internal::identity<Arg4>::type arg4, typename internal::identity<Arg5>::type arg5) {
  return new internal::function_closure_5<Arg1, Arg2, Arg3, Arg4, Arg5>(function, true, arg1, arg2, arg3, arg4,
                                                                         arg5);
}

// Permanent closures: run any number of times; the caller deletes them.
inline closure* new_permanent_callback(std::function<void()> function) {
  // When such a closure is handed to add_closure, its owner must not delete it until that run has
  // ended.
  return new internal::function_object_closure(std::move(function), false);
}

template <typename Class, typename Arg1>
closure* new_permanent_callback(Class* object, void (Class::*method)(Arg1),
                                typename internal::identity<Arg1>::type arg1) {
  return new internal::method_closure_1<Class, Arg1>(object, method, false, arg1);
}

template <typename Class, typename Arg1, typename Arg2>
closure* new_permanent_callback(Class* object, void (Class::*method)(Arg1, Arg2),
                                typename internal::identity<Arg1>::type arg1,
                                typename internal::identity<Arg2>::type arg2) {
  return new internal::method_closure_2<Class, Arg1, Arg2>(object, method, false, arg1, arg2);
}

template <typename Arg1, typename Arg2, typename Arg3>
closure* new_permanent_callback(void (*function)(Arg1, Arg2, Arg3), typename internal::identity<Arg1>::type arg1,
                                typename internal::identity<Arg2>::type arg2,
                                typename internal::identity<Arg3>::type arg3) {
  return new internal::function_closure_3<Arg1, Arg2, Arg3>(function, false, arg1, arg2, arg3);
}

}  // namespace rpcline
