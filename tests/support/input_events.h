// Decoded terminal input as the tests write and print it.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "run/input.h"

namespace test_support {

inline std::string Describe(const std::vector<run::InputEvent>& events) {
  std::string s;
  for (const run::InputEvent& e : events) s += (s.empty() ? "" : ", ") + run::Describe(e);
  return "[" + s + "]";
}

inline std::vector<run::InputEvent> Keys(std::initializer_list<pc::Key> ks) {
  std::vector<run::InputEvent> v;
  for (pc::Key k : ks) v.push_back(run::InputEvent::OfKey(k));
  return v;
}

}  // namespace test_support
