/*
 * Prints a JSON document indented by two spaces, replacing invalid UTF-8 instead of throwing.
 */
#include "json_output.h"

#include <fmt/core.h>

void PrintJson(const nlohmann::json& document) {
    fmt::print("{}\n", document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}
