// What the C++ library does in the installer when it cannot go on. The installer is built without
// exceptions and never catches one, so a failure of the library (memory that cannot be had, a
// size past a container's limit) ends the process as an uncaught exception does, with the
// exception's message on standard error and abort(), before any file is written in its place.
//
// The library's own versions of these functions throw, which brings in the exception classes
// with a string type of their own (some 30 KB of the stub), and its terminate handler names the
// exception's type with the demangler (some 45 KB): the stub links these first, and so never
// takes the library's. Only the stub is built with this file; the tests keep the library's.

#include <bits/functexcept.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace installer {
namespace {

// Without allocating: the failure may be that memory ran out.
[[noreturn]] void stop(const char* thrown, const char* what) {
  std::fputs("terminate called after throwing ", stderr);
  std::fputs(thrown, stderr);
  std::fputs("\n  what():  ", stderr);
  std::fputs(what, stderr);
  std::fputs("\n", stderr);
  std::abort();
}

}  // namespace
}  // namespace installer

// Replacements for the library's, which its headers declare in <bits/functexcept.h>: every one of
// them that the installer can reach (not the streams' nor the futures'), so that the library's
// object that defines them is never needed.
namespace std {

void __throw_bad_exception() {
  installer::stop("an instance of 'std::bad_exception'", "std::bad_exception");
}
void __throw_bad_alloc() { installer::stop("an instance of 'std::bad_alloc'", "std::bad_alloc"); }
void __throw_bad_array_new_length() {
  installer::stop("an instance of 'std::bad_array_new_length'", "std::bad_array_new_length");
}
void __throw_bad_cast() { installer::stop("an instance of 'std::bad_cast'", "std::bad_cast"); }
void __throw_bad_typeid() {
  installer::stop("an instance of 'std::bad_typeid'", "std::bad_typeid");
}
void __throw_logic_error(const char* what) {
  installer::stop("an instance of 'std::logic_error'", what);
}
void __throw_domain_error(const char* what) {
  installer::stop("an instance of 'std::domain_error'", what);
}
void __throw_invalid_argument(const char* what) {
  installer::stop("an instance of 'std::invalid_argument'", what);
}
void __throw_length_error(const char* what) {
  installer::stop("an instance of 'std::length_error'", what);
}
void __throw_out_of_range(const char* what) {
  installer::stop("an instance of 'std::out_of_range'", what);
}
// The format's arguments are left out: its text says what failed.
void __throw_out_of_range_fmt(const char* format, ...) {
  installer::stop("an instance of 'std::out_of_range'", format);
}
void __throw_runtime_error(const char* what) {
  installer::stop("an instance of 'std::runtime_error'", what);
}
void __throw_range_error(const char* what) {
  installer::stop("an instance of 'std::range_error'", what);
}
void __throw_overflow_error(const char* what) {
  installer::stop("an instance of 'std::overflow_error'", what);
}
void __throw_underflow_error(const char* what) {
  installer::stop("an instance of 'std::underflow_error'", what);
}
// std::thread's, when no thread can be made: the error's number is left out.
void __throw_system_error(int) {
  installer::stop("an instance of 'std::system_error'", "a thread could not be started");
}
void __throw_bad_function_call() {
  installer::stop("an instance of 'std::bad_function_call'", "bad_function_call");
}

}  // namespace std

// The handler that std::terminate calls unless told otherwise, for what the library still throws
// (operator new's std::bad_alloc): its message, without the demangled type.
namespace __gnu_cxx {

void __verbose_terminate_handler() {
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& exception) {
      installer::stop("an exception", exception.what());
    } catch (...) {
      installer::stop("an exception", "unknown");
    }
  }
  std::fputs("terminate called without an active exception\n", stderr);
  std::abort();
}

}  // namespace __gnu_cxx
