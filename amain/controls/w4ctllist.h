// The new-style self-painting controls (hcontrol) and the list of them
// each window keeps (control_list): created with the window, released when
// it closes. The pass that paints them is controls/w4paintctl's.
// Main thread only.
#pragma once

#include <cstdint>

// A paint context: the origin the control draws from and its window.
struct pctx {
  int32_t x = 0;
  int32_t y = 0;
  int16_t wn = 0;
};

// A self-painting control: its position (relative to its parent), its
// children, the draw step.
class hcontrol {
 public:
  virtual ~hcontrol();
  // Runs the draw step with ctx, then paints each child with a copy of ctx
  // moved by this control's position.
  void paint(pctx& ctx);
  int16_t top = 0;
  int16_t left = 0;
  int32_t childCount = 0;
  hcontrol** children = nullptr;  // owned by the control's own kind

 protected:
  virtual void draw(pctx& ctx) = 0;
};

// The new-style controls of one window: created empty with the window,
// destroyed (each element released) when it closes.
class control_list {
 public:
  control_list();
  ~control_list();
  control_list(const control_list&) = delete;
  control_list& operator=(const control_list&) = delete;
  int32_t count;
  hcontrol** array;  // m4malloc'ed array of count owned pointers
};
