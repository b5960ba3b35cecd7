#pragma once
// The rules file "ocr_rules.json": the words insurers use for each kind of
// amount, the owner labels and the insurers' short names.

#include "text.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace ocrx {

using json = nlohmann::ordered_json;

inline constexpr const char* RULES_NAME = "ocr_rules.json";

// Called once by the loader, before any other call.
void set_home(const std::string& folder);
// The folder the module was found in: its rules file and its models lie there.
std::string home_folder();
std::string rules_file();

const json& default_rules();

// The file as it is now; a missing or unreadable file, bad JSON or an object
// without a `fields` list gives the built-in rules.
json load_rules();

// Rules turned into normalised words; entries of the wrong type are skipped,
// a member that is not a list falls back to the built-in one.
struct Field {
    std::string key;
    std::vector<text32> words; // synonyms, then the name
    text32 name; // the name, else the first word: how a message names the kind
};

struct Rules {
    std::vector<Field> fields;
    std::vector<text32> owner_labels;
    std::vector<text32> brands;
    std::vector<std::pair<text32, text32>> aliases; // longest alias first
};

Rules compile_rules(const json& rules);

} // namespace ocrx
