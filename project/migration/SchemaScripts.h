#pragma once

#include <string>

// The SQL of every step of the schema chain. The current schema exists nowhere else:
// a new database is built by running the version-1 scripts and then every step.
namespace Migration::Scripts {

// Version 1 from nothing: the tables, then their default rows.
const std::string& version1Tables();
const std::string& version1Rows();

// The script of the step that leaves `fromVersion`; empty for a step without one.
// Scripts of the plain script steps end by setting the new user_version; the steps
// that rewrite data set it themselves after their rewrite.
const std::string& stepScript(int fromVersion);

} // namespace Migration::Scripts
