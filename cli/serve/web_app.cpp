/*
 * Turns HTTP requests into PhoneDesk calls and JSON answers. guard checks Host, Origin and method,
 * exchanges the one-use token for a session cookie, and afterwards demands that cookie; bodyLimit
 * says how large a body a request may carry. answer serves the page's embedded files or passes
 * /api/ paths to answerApi. answerApi checks every parameter with the helpers here before calling
 * the desk, and answer maps what is thrown to a status: a WebRefusal keeps its own, FieldRefused
 * and InputError give 400, a cancel gives 409, any other ToolError 422, and anything else 500.
 */
#include "serve/web_app.h"

#include <algorithm>

#include <fmt/core.h>

#include "exit_status.h"
#include "seem_maps/record_edits.h"
#include "serve/web_assets.h"
#include "serve/web_paths.h"
#include "serve/web_security.h"

using nlohmann::json;

namespace {

// A request's own words (JSON) stay small; a file on its way to the phone is
// held whole, up to what a phone's volume holds in practice.
constexpr size_t SMALL_BODY_LIMIT = 64 * 1024;
// Applies only to POST /api/upload, whose body is the file itself; every other request gets the
// small limit.
constexpr size_t UPLOAD_BODY_LIMIT = 128 * 1024 * 1024;
// Bounds the seem and record numbers and also a write's offset.
constexpr uint32_t SEEM_NUMBER_MAX = 0xFFFF;
constexpr const char* UPLOAD_ROUTE = "/api/upload";
// The session cookie is hidden from the page's scripts, is never sent with another site's
// requests, and covers every path.
constexpr const char* SESSION_COOKIE_ATTRIBUTES = "; HttpOnly; SameSite=Strict; Path=/";

WebResponse Json(int status, const json& body) {
    WebResponse response;
    response.status = status;
    // replace turns invalid UTF-8 (in a phone's file names, for instance) into replacement
    // characters instead of throwing.
    response.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return response;
}

WebResponse Error(int status, const std::string& message) { return Json(status, {{"error", message}}); }

WebResponse Text(int status, const std::string& text) {
    WebResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = text + "\n";
    return response;
}

// Any method other than GET and HEAD counts as changing something and must carry an Origin.
bool ChangesSomething(const std::string& method) { return method != "GET" && method != "HEAD"; }

// The JSON body of a request that changes something.
json Body(const WebRequest& request) {
    // Parsing without exceptions gives a discarded value for malformed text, which is not an
    // object, so bad JSON and non-object JSON get the same 400.
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) throw WebRefusal(400, "the request's body is not a JSON object");
    return body;
}

std::string Field(const json& body, const char* name) {
    const auto it = body.find(name);
    if (it == body.end() || !it->is_string()) throw WebRefusal(400, fmt::format("'{}' is missing", name));
    return it->get<std::string>();
}

// A field the request may leave out: its default then; present, it must be
// of its type (json's own value() would throw a type error, which is no
// fault of the server's).
std::string OptionalField(const json& body, const char* name) {
    const auto it = body.find(name);
    if (it == body.end()) return {};
    if (!it->is_string()) throw WebRefusal(400, fmt::format("'{}' must be text", name));
    return it->get<std::string>();
}

bool Flag(const json& body, const char* name, bool otherwise) {
    const auto it = body.find(name);
    if (it == body.end()) return otherwise;
    if (!it->is_boolean()) throw WebRefusal(400, fmt::format("'{}' must be true or false", name));
    return it->get<bool>();
}

std::string Parameter(const std::map<std::string, std::string>& query, const char* name) {
    const auto it = query.find(name);
    if (it == query.end()) throw WebRefusal(400, fmt::format("'{}' is missing", name));
    return it->second;
}

std::string Optional(const std::map<std::string, std::string>& query, const char* name) {
    const auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

// Every phone path the page names passes here.
std::string PhonePath(const std::string& path) {
    if (!WebPath_PhonePathAllowed(path))
        throw WebRefusal(400, fmt::format("'{}' is not a phone path the page may name", path));
    return path;
}

uint32_t Number(const json& body, const char* name, uint32_t most) {
    const auto it = body.find(name);
    // Negative, fractional and non-numeric values fail is_number_unsigned; a value above the limit
    // fails too, so 65536 is refused for "seem".
    if (it == body.end() || !it->is_number_unsigned() || it->get<uint64_t>() > most)
        throw WebRefusal(400, fmt::format("'{}' must be a number from 0 to {}", name, most));
    return static_cast<uint32_t>(it->get<uint64_t>());
}

// A seem's and a record's numbers, in hex, from the address.
uint16_t HexParameter(const std::map<std::string, std::string>& query, const char* name) {
    const std::string text = Parameter(query, name);
    constexpr size_t DIGITS_MAX = 4;
    // At most four hex digits keeps the value within 0xFFFF, so the cast loses nothing: "1a2"
    // gives 418.
    const bool hex = !text.empty() && text.size() <= DIGITS_MAX &&
                     std::all_of(text.begin(), text.end(), [](char c) { return WebPath_HexDigit(c) >= 0; });
    if (!hex) throw WebRefusal(400, fmt::format("'{}' must be a number from 0 to {:x} in hex", name, SEEM_NUMBER_MAX));
    return static_cast<uint16_t>(std::stoul(text, nullptr, 16));
}

std::pair<uint16_t, uint16_t> SeemParameters(const std::map<std::string, std::string>& query) {
    return {HexParameter(query, "seem"), HexParameter(query, "record")};
}

std::vector<std::string> Words(const json& body, const char* name) {
    const auto it = body.find(name);
    const auto isString = [](const json& word) { return word.is_string(); };
    if (it == body.end() || !it->is_array() || !std::all_of(it->begin(), it->end(), isString))
        throw WebRefusal(400, fmt::format("'{}' must be a list of words", name));
    return it->get<std::vector<std::string>>();
}

std::vector<uint8_t> HexBytes(const std::string& hex) {
    // An empty string or an odd length is refused before any pair is read.
    if (hex.empty() || hex.size() % 2 != 0) throw WebRefusal(400, "the bytes must be pairs of hex digits");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = WebPath_HexDigit(hex[i]), low = WebPath_HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) throw WebRefusal(400, "the bytes must be pairs of hex digits");
        // "0aff" gives the bytes 10 and 255.
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

// Content-Disposition for a download: a plain ASCII name for old clients and
// the UTF-8 name encoded for the rest.
std::string Attachment(const std::string& name) {
    std::string plain, encoded;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // A byte of 0x80 or above is not alphanumeric here, so "ü.txt" (C3 BC in UTF-8) gives the
        // plain name "__.txt" and the encoded name "%C3%BC.txt".
        const bool safe = std::isalnum(byte) || c == '.' || c == '-' || c == '_';
        plain += safe ? c : '_';
        encoded += safe ? std::string(1, c) : fmt::format("%{:02X}", byte);
    }
    return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", plain, encoded);
}

WebResponse Bytes(std::string bytes, const std::string& name, const char* type) {
    WebResponse response;
    response.contentType = type;
    response.body = std::move(bytes);
    response.headers.emplace_back("Content-Disposition", Attachment(name));
    return response;
}

// With no slash, rfind's npos plus one wraps to 0 and the whole string is kept; "/C/a/b.txt" gives
// "b.txt".
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

const std::vector<std::pair<std::string, std::string>>& WebApp_CommonHeaders() {
    // No caching, no content sniffing, no framing, no referrer, and resources only from the page's
    // own origin.
    static const std::vector<std::pair<std::string, std::string>> headers = {
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'; form-action 'self'"},
    };
    return headers;
}

size_t WebApp::bodyLimit(const WebRequest& request) const {
    const auto target = WebPath_ParseTarget(request.target);
    // The target is decoded here because the limit is asked for before answer runs; a target that
    // does not decode gets the small limit.
    return target && target->path == UPLOAD_ROUTE && request.method == "POST" ? UPLOAD_BODY_LIMIT : SMALL_BODY_LIMIT;
}

// An empty result lets the request go on to answer; any response is sent instead of it.
std::optional<WebResponse> WebApp::guard(const WebRequest& request) {
    if (!WebSecurity_HostAllowed(request.host, settings_.port))
        return Text(403, "refused: the Host header names another site (open the address corvane serve printed)");
    if (!request.origin.empty() && !WebSecurity_OriginAllowed(request.origin, settings_.port))
        return Text(403, "refused: a request from another site");
    // Origin is optional on reads but required on anything that changes something.
    if (ChangesSomething(request.method) && request.origin.empty())
        return Text(403, "refused: a request that changes something must come from the page (no Origin)");
    if (request.upgrade) return Text(400, "refused: this server speaks no WebSocket; the page uses an event stream");
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST")
        return Text(405, "refused: no such method here");
    const auto target = WebPath_ParseTarget(request.target);
    if (!target) return Text(400, "refused: the address does not decode");

    const auto token = target->query.find("token");
    // Only a GET of "/" carrying a token is an exchange. With no token configured it redirects
    // without a cookie. With one, the token is accepted once: tokenUsed_ is read and set under
    // tokenMutex_, so two opens at the same moment cannot both get the cookie.
    if (token != target->query.end() && target->path == "/" && request.method == "GET") {
        std::lock_guard lock(tokenMutex_);
        const bool good = settings_.token.empty() ||
                          (!tokenUsed_ && WebSecurity_SameSecret(token->second, settings_.token));
        if (!good)
            return Text(403, "refused: the token is wrong or was used already (restart corvane serve for a new address)");
        tokenUsed_ = true;
        // The 303 sends the browser to "/" with the token gone from the address.
        WebResponse redirect = Text(303, "to the page");
        redirect.headers.emplace_back("Location", "/");
        if (!settings_.token.empty())
            redirect.headers.emplace_back("Set-Cookie",
                                          std::string(SESSION_COOKIE) + "=" + settings_.sessionSecret + SESSION_COOKIE_ATTRIBUTES);
        return redirect;
    }
    // Without a token there is no session either: Host, Origin and method are the only checks.
    if (settings_.token.empty()) return std::nullopt;
    const auto cookie = WebSecurity_Cookie(request.cookie, SESSION_COOKIE);
    if (!cookie || !WebSecurity_SameSecret(*cookie, settings_.sessionSecret))
        return Text(403, "refused: no session (open the address with the token that corvane serve printed)");
    return std::nullopt;
}

WebResponse WebApp::answer(const WebRequest& request) {
    const auto target = WebPath_ParseTarget(request.target);
    if (!target) return Text(400, "refused: the address does not decode");
    if (target->path.rfind("/api/", 0) == 0) {
        try {
            return answerApi(request, target->path, target->query);
        } catch (const WebRefusal& refusal) {
            return Error(refusal.status, refusal.what());
        } catch (const FieldRefused& refused) {
            return Json(400, {{"error", refused.what()}, {"field", refused.field}});
        } catch (const InputError& error) {
            return Error(400, error.what());
        } catch (const ToolError& error) {
            if (error.status == ExitStatus::Interrupted)
                return Json(409, {{"error", std::string("cancelled: ") + error.what()}, {"cancelled", true}});
            return Error(422, error.what());
        } catch (const std::exception& error) {
            return Error(500, std::string("the server failed: ") + error.what());
        }
    }
    // Embedded files are served only to GET and HEAD; any other method on a non-API path gets 404.
    const WebAsset* asset = request.method == "GET" || request.method == "HEAD" ? WebAsset_Find(target->path) : nullptr;
    if (asset == nullptr) return Text(404, "not found");
    WebResponse response;
    response.contentType = std::string(asset->contentType);
    response.body = std::string(asset->bytes);
    return response;
}

WebResponse WebApp::answerApi(const WebRequest& request, const std::string& path,
                              const std::map<std::string, std::string>& query) {
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    // Answered as an event stream rather than a body, with no desk call.
    if (get && path == "/api/events") {
        WebResponse stream;
        stream.kind = WebAnswerKind::EventStream;
        stream.contentType = "text/event-stream";
        return stream;
    }
    if (get && path == "/api/state") return Json(200, desk_.state());
    if (get && path == "/api/list") return Json(200, desk_.list(PhonePath(Parameter(query, "path"))));
    if (get && path == "/api/download") {
        const std::string file = PhonePath(Parameter(query, "path"));
        return Bytes(desk_.download(file, Optional(query, "job")), BaseName(file), "application/octet-stream");
    }
    if (get && path == "/api/download-folder") {
        const std::string folder = PhonePath(Parameter(query, "path"));
        return Bytes(desk_.downloadFolder(folder, Optional(query, "job")), BaseName(folder) + ".zip", "application/zip");
    }
    if (get && path == "/api/seem") {
        const auto [seem, record] = SeemParameters(query);
        return Json(200, desk_.seemRead(seem, record));
    }
    if (get && path == "/api/seem-fields") {
        const auto [seem, record] = SeemParameters(query);
        return Json(200, desk_.seemFields(seem, record));
    }
    if (get && path == "/api/backups") return Json(200, desk_.listBackups());
    // Every route above is a read; from here on, only POST.
    if (!post) return Error(404, "no such request");
    // Matched before Body, because the upload's body is the raw file and not JSON; "folders=1"
    // asks for the missing folders to be made.
    if (path == UPLOAD_ROUTE)
        return Json(200, desk_.upload(PhonePath(Parameter(query, "path")), Optional(query, "job"), request.body,
                                      Optional(query, "folders") == "1"));
    const json body = Body(request);
    if (path == "/api/mkdir") return Json(200, desk_.makeFolder(PhonePath(Field(body, "path"))));
    if (path == "/api/delete") return Json(200, desk_.remove(PhonePath(Field(body, "path"))));
    if (path == "/api/rename")
        return Json(200, desk_.rename(PhonePath(Field(body, "from")), PhonePath(Field(body, "to")), OptionalField(body, "job")));
    if (path == "/api/cancel") return Json(200, desk_.cancel(Field(body, "job")));
    if (path == "/api/seem-write")
        return Json(200, desk_.seemWrite(static_cast<uint16_t>(Number(body, "seem", SEEM_NUMBER_MAX)),
                                         static_cast<uint16_t>(Number(body, "record", SEEM_NUMBER_MAX)),
                                         Number(body, "offset", SEEM_NUMBER_MAX), HexBytes(Field(body, "data"))));
    if (path == "/api/seem-set") {
        const json answer = desk_.seemSet(Words(body, "edits"), Flag(body, "confirmed", false));
        // A warned field not yet confirmed: nothing was written.
        return Json(answer.contains("confirm") ? 409 : 200, answer);
    }
    if (path == "/api/seem-putback") return Json(200, desk_.seemPutBack(Field(body, "saved")));
    if (path == "/api/mode") return Json(200, desk_.mode(Field(body, "mode")));
    // The contacts default to on, as the backup command's do; a restore defaults to a dry run.
    if (path == "/api/backup") return Json(200, desk_.backup(OptionalField(body, "job"), Flag(body, "contacts", true)));
    if (path == "/api/restore")
        return Json(200, desk_.restore(Field(body, "name"), Flag(body, "dryRun", true), OptionalField(body, "job")));
    return Error(404, "no such request");
}
