// What a service code and a service status code mean: two fixed tables built once and
// read-only afterwards, so any thread may read them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quillfern {

struct ServiceIcon {
  enum class Kind { systemSymbol, image };
  Kind kind = Kind::image;
  std::string name;  // a system symbol ("desktopcomputer") or a resource image ("box_logo")

  friend bool operator==(const ServiceIcon&, const ServiceIcon&) = default;
};

struct ServiceDefinition {
  std::string name;                             // "Google", "This computer", ...
  std::map<std::int64_t, std::string> sources;  // source number to label; may be empty
  ServiceIcon icon;
  bool userConfigurableSources = false;  // the user picks the items to crawl (local folders)
  std::string provider;                  // the connector's provider name ("Local", "Google")
};

enum class StatusColor { label, red, orange };  // label: the primary text colour

struct ServiceStatusDefinition {
  std::string message;
  StatusColor displayColor = StatusColor::label;
  bool reauthNeeded = false;  // the user must sign in to the account again
};

// Service codes 0 to 6.
const std::map<std::int64_t, ServiceDefinition>& serviceDefinitions();
// Status codes 0 (active), 1 (permission denied), 2 (temporary error).
const std::map<std::int64_t, ServiceStatusDefinition>& serviceStatusDefinitions();
// The name of a code's definition; nothing for a code that has none.
std::optional<std::string> serviceDefinitionName(std::int64_t serviceCode);

}  // namespace quillfern
