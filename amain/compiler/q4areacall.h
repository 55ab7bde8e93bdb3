// One native call of a script routine that fills byte areas for its
// caller. The areas are pushed first and stay below the arguments; the
// routine gets references to them where the caller asks (Ref). A routine
// the loaded objects do not define makes the call a no-op: nothing is
// pushed and the caller's outputs keep their values. The areas are popped
// and freed when the call object ends.
#pragma once

#include <cstdint>
#include <vector>

struct glExecType;
struct m4area;
struct stack_atom;
struct handle_dummy_struct;

class RoutineAreaCall {
 public:
  // first, when given, becomes the first area (taken over; freed when the
  // routine is missing).
  RoutineAreaCall(const char* routine, int areas, m4area* first = nullptr);
  ~RoutineAreaCall();
  RoutineAreaCall(const RoutineAreaCall&) = delete;
  RoutineAreaCall& operator=(const RoutineAreaCall&) = delete;

  bool defined() const { return defined_; }
  glExecType* exec() const { return exec_; }
  // Pushes a reference to area i.
  void Ref(int i);
  // Runs the routine (step limit of the call-ins); true when it ran to
  // its end.
  bool Run();
  // Area i as a new handle the caller frees; null when the routine is
  // missing.
  handle_dummy_struct* Handle(int i) const;
  // Area i itself (owned by the call); null when the routine is missing.
  m4area* Area(int i) const;
  // The stack depth at the call's start, below its areas.
  int32_t base() const { return before_; }

 private:
  const char* routine_;
  glExecType* exec_ = nullptr;
  bool defined_ = false;
  int32_t before_ = 0;
  std::vector<stack_atom*> cells_;
};

// The content of the area a value cell refers to (or holds) as a new
// handle; null when the cell carries no area.
handle_dummy_struct* GetHandleFromAreaOnStack(const stack_atom* cell);
