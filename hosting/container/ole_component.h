// TOleComponent: the base of host-side proxies for controls that stand for non-visual components. A
// form designer shows such a control as a component's icon: its position (Left, Top) stays, and the
// five visual properties Height, Width, Hint, HelpContext and Cursor are taken out of what it
// publishes. Through a TOleComponent they read as the empty string and cannot be written; the
// control's real geometry, hint, help context and cursor stay reachable through TOleControl.
#pragma once

#include <span>
#include <string>

#include "hosting/container/ole_control.h"

namespace tavrel::host {

// One published property as a designer or the form streaming reads it.
struct TPublishedProperty {
  const char* Name;
  const char* Type;
  bool Writable;
};

class TOleComponent : public TOleControl {
public:
  const std::string& Height() const { return FHiddenValue; }
  const std::string& Width() const { return FHiddenValue; }
  const std::string& Hint() const { return FHiddenValue; }
  const std::string& HelpContext() const { return FHiddenValue; }
  const std::string& Cursor() const { return FHiddenValue; }

  // Name, Tag, Left and Top as inherited, then the five hidden ones: nine in all.
  static std::span<const TPublishedProperty> PublishedProperties();

protected:
  using TOleControl::TOleControl;

private:
  const std::string FHiddenValue;  // never written: always ""
};

inline std::span<const TPublishedProperty> TOleComponent::PublishedProperties() {
  static constexpr TPublishedProperty properties[] = {
      {"Name", "string", true},     {"Tag", "integer", true},        {"Left", "integer", true},
      {"Top", "integer", true},     {"Height", "string", false},     {"Width", "string", false},
      {"Hint", "string", false},    {"HelpContext", "string", false}, {"Cursor", "string", false},
  };
  return properties;
}

} // namespace tavrel::host
