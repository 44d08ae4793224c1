/*
 * Turns configured identifiers into scheme names and registers them with the web engine once per
 * process. Each identifier gets its prefix, is lowered, checked and compared with the names
 * already kept, so the registration loop can take the list as it is.
 */
#include "sync/webview/SignInUrlSchemes.h"

#include <QCoreApplication>
#include <QWebEngineUrlScheme>
#include <algorithm>
#include <cctype>
#include <mutex>

namespace quillfern {
namespace {

// Google's reversed-client-identifier scheme starts with this label.
constexpr std::string_view kGoogleSchemeLabel = "com.googleusercontent.apps.";

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// RFC 3986: a letter, then letters, digits, "+", "-" and ".". A setting that yields anything
// else cannot name a scheme, and the engine would refuse it anyway.
bool validScheme(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::vector<std::string> signInUrlSchemes(const SignInSchemeInputs& inputs) {
  std::vector<std::string> candidates;
  if (!inputs.bundleIdentifier.empty()) candidates.push_back("msauth." + inputs.bundleIdentifier);
  if (!inputs.googleClientId.empty()) {
    candidates.push_back(std::string(kGoogleSchemeLabel) + inputs.googleClientId);
  }
  if (!inputs.dropboxAppKey.empty()) candidates.push_back("db-" + inputs.dropboxAppKey);
  std::vector<std::string> schemes;
  for (auto& candidate : candidates) {
    std::string scheme = lower(std::move(candidate));
    // An app key of "AbC1" is kept as "db-abc1"; one with a space in it is dropped without a
    // report.
    if (validScheme(scheme) && std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) {
      schemes.push_back(std::move(scheme));
    }
  }
  return schemes;
}

bool registerSignInUrlSchemes(const SignInSchemeInputs& inputs) {
  // Tested ahead of the once flag, so a refused call does not use up the single registration.
  if (QCoreApplication::instance() != nullptr) return false;
  static std::once_flag once;
  // Later calls skip the block and still return true, even when their inputs differ.
  std::call_once(once, [&] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    for (const auto& name : signInUrlSchemes(inputs)) {
      QWebEngineUrlScheme scheme(QByteArray::fromStdString(name));
      scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
      QWebEngineUrlScheme::registerScheme(scheme);
    }
  });
  return true;
}

}  // namespace quillfern
