/*
 * Holds two lookup tables, one describing each service code and one describing each status code,
 * and hands them out by constant reference. ServiceRegistry::setServiceStatus accepts just the
 * keys of the status table, so an entry added there also becomes a storable status.
 */
#include "core/ServiceDefinition.h"

namespace quillfern {
namespace {

ServiceIcon image(std::string name) { return {ServiceIcon::Kind::image, std::move(name)}; }

}  // namespace

// Source numbers start again at 0 within each service, so a number means something only together
// with its service code: source 1 is "Drive" under code 1 but "Channels" under code 3.
const std::map<std::int64_t, ServiceDefinition>& serviceDefinitions() {
  // A function-local static is built once, under the language's thread-safe initialization.
  static const std::map<std::int64_t, ServiceDefinition> kDefinitions = {
      {0,
       {"This computer", {}, {ServiceIcon::Kind::systemSymbol, "desktopcomputer"}, true, "Local"}},
      {1,
       {"Google",
        {{0, "Mail"}, {1, "Drive"}, {2, "Documents"}, {3, "Calendar"}},
        image("google_logo"),
        false,
        "Google"}},
      {2, {"Dropbox", {}, image("dropbox_logo"), false, "Dropbox"}},
      {3,
       {"Slack",
        {{0, "Groups"}, {1, "Channels"}, {2, "Direct Messages"}},
        image("slack_logo"),
        false,
        "Slack"}},
      {4,
       {"Microsoft",
        {{0, "Mail"}, {1, "Drive / Sharepoint"}, {2, "Calendar"}},
        image("microsoft_logo"),
        false,
        "Microsoft"}},
      {5, {"Teams (Enterprise)", {}, image("teams_logo"), false, "Teams"}},
      {6, {"Box", {}, image("box_logo"), false, "Box"}},
  };
  return kDefinitions;
}

const std::map<std::int64_t, ServiceStatusDefinition>& serviceStatusDefinitions() {
  static const std::map<std::int64_t, ServiceStatusDefinition> kStatuses = {
      {0, {"Active", StatusColor::label, false}},
      {1, {"Permission denied. Reauthentication needed", StatusColor::red, true}},
      {2,
       {"Temporary error accessing service. Will retry automatically", StatusColor::orange, false}},
  };
  return kStatuses;
}

std::optional<std::string> serviceDefinitionName(std::int64_t serviceCode) {
  const auto& definitions = serviceDefinitions();
  auto it = definitions.find(serviceCode);
  // Codes come from stored records and may have no entry: 7, for example, ends here instead of
  // dereferencing the end iterator.
  if (it == definitions.end()) return std::nullopt;
  return it->second.name;
}

}  // namespace quillfern
