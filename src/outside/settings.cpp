/*
 * Fills a Settings value from four environment variables, with a fallback for each one that is
 * unset.
 */
#include "outside/settings.h"

namespace fenru {

Settings Settings::fromEnvironment(const Environment& env) {
  Settings s;
  s.updateHost = env.get("FENRU_UPDATE_HOST").value_or("");
  s.installerHost = env.get("FENRU_INSTALLER_HOST").value_or("");
  s.installerSha256 = env.get("FENRU_INSTALLER_SHA256").value_or("");
  s.contact = env.get("FENRU_CONTACT").value_or("fenru-support@example.org");
  return s;
}

}  // namespace fenru
