#pragma once

#include <string>

// The SQL of every step of the schema chain. The current schema exists nowhere else:
// a new database is built by running the version-1 scripts and then every step.
namespace Migration::Scripts {

// Version 1 from nothing: the tables, then their default rows.
const std::string& version1Tables();
const std::string& version1Rows();

// The scripts of the steps, named by the version they leave; each is run by its row of the
// step table (SchemaSteps.h). Step 7 leads to version 9.
std::string step1Script();
std::string step2Script();
std::string step3Script();
std::string step4Script();
std::string step5Script();
std::string step6Script();
std::string step7Script();
std::string step9Script();
std::string step10Script();
std::string step11Script();
std::string step12Script();
std::string step13Script();
std::string step14Script();
std::string step15Script();
std::string step16Script();
std::string step17Script();
std::string step18Script();
std::string step19Script();
std::string step20Script();

// The script of the step that leaves `fromVersion`, as it is run; empty for a step without one.
// Scripts of the plain script steps end by setting the new user_version; the steps
// that rewrite data set it themselves after their rewrite.
const std::string& stepScript(int fromVersion);

} // namespace Migration::Scripts
