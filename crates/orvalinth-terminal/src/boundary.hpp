#pragma once
// The C boundary's last-error slot and the guard every fallible export runs in.

#include <exception>
#include <string>

namespace orvalinth_terminal {

// The calling thread's last-error text; empty when none is stored.
std::string& last_error();

// Stores a message; each NUL byte inside it becomes a space so the whole text reads as one C string.
void set_error(std::string message);

// Stores "orvalinth-terminal panicked: " and the fault's text; never throws.
void set_panic(const char* text) noexcept;

// Runs an export's body: empties the last error first, and turns every escaping fault into the
// panic message and the failure value. Objects the body created are released while unwinding,
// so a terminal object puts back the attributes it saved before the guard returns.
template <class R, class Body>
R guarded(R failure, Body&& body) noexcept {
  last_error().clear();
  try {
    return body();
  } catch (const std::exception& e) {
    set_panic(e.what());
  } catch (const std::string& s) {
    set_panic(s.c_str());
  } catch (const char* s) {
    set_panic(s != nullptr ? s : "unknown panic");
  } catch (...) {
    set_panic("unknown panic");
  }
  return failure;
}

}  // namespace orvalinth_terminal
