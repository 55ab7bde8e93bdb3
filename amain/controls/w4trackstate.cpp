#include "controls/w4trackstate.h"

TrackState& Track() {
  static TrackState state;
  return state;
}
