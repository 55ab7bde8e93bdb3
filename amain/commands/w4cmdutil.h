// Small helpers shared by the window commands (not an interface of the
// shell): script routines run by name, and the guards every command
// opens with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class hstring;
struct glExecType;

namespace cmdutil {

// Runs the routine when it exists: push puts every cell (the result cell
// first), pop reads the results of a run that did not fail; the stack ends
// at its depth before push. False when no routine has the name.
bool RunRoutine(const std::string& name, const std::function<void(glExecType*)>& push,
                const std::function<void(glExecType*)>& pop);
// Whether a routine of that name exists.
bool RoutineExists(const std::string& name);

// Sets the thread's current window for the life of the object and puts
// the previous one back.
class CurrentWindow {
 public:
  explicit CurrentWindow(int wn);
  ~CurrentWindow();
  CurrentWindow(const CurrentWindow&) = delete;
  CurrentWindow& operator=(const CurrentWindow&) = delete;

 private:
  int16_t saved_;
};

// Works under the window's company for the life of the object.
class WindowCompany {
 public:
  explicit WindowCompany(int wn);
  ~WindowCompany();
  WindowCompany(const WindowCompany&) = delete;
  WindowCompany& operator=(const WindowCompany&) = delete;

 private:
  int16_t saved_ = -1;
};

// Whether the thread is inside a client/server send and the window is not
// one the send lets act (commands then refuse silently).
bool RefusedDuringSend(int wn);

// Compares class names without regard to case.
bool SameClass(const char* a, const char* b);
bool ClassIn(const char* cls, std::initializer_list<const char*> names);

}  // namespace cmdutil
