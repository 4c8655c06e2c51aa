/*
 * Wraps an httplib client for calls to the simulator and turns every outcome into an Answer,
 * including a failure to connect, so tests can assert on status, raw text and parsed JSON alike.
 * Requests carry an optional bearer token, extra headers can be added, and `signIn` and `token`
 * post credentials to the sessions call.
 */
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>

namespace simtest {

// One answer of the simulator, read over real HTTP.
struct Answer {
    int status = 0;
    std::string contentType;
    std::string raw;
    nlohmann::json body;  // discarded when the body is not JSON
};

// A small HTTP client for the simulator's JSON calls; `token` goes into a bearer header.
class SimTestClient {
public:
    // Connection attempts give up after 5 seconds and reads after 10, so a hung simulator fails
    // the test instead of blocking it.
    explicit SimTestClient(const std::string& baseUrl) : _client(baseUrl) {
        _client.set_connection_timeout(5);
        _client.set_read_timeout(10);
    }

    Answer get(const std::string& path, const std::string& token = {}) {
        return _read(_client.Get(path, _headers(token)));
    }

    // The body is sent as given, labelled as JSON.
    Answer post(const std::string& path, const std::string& body, const std::string& token = {}) {
        return _read(_client.Post(path, _headers(token), body, "application/json"));
    }

    // With headers of its own beside the bearer token, e.g. an Idempotency-Key.
    Answer post(const std::string& path, const std::string& body, const std::string& token,
                const httplib::Headers& extra) {
        // The bearer header goes in first and the extras are added to it; httplib::Headers is a
        // multimap, so an extra with the same name is kept beside it, not in its place.
        httplib::Headers headers = _headers(token);
        headers.insert(extra.begin(), extra.end());
        return _read(_client.Post(path, headers, body, "application/json"));
    }

    // Any HTTP method, always with an empty JSON object as the body.
    Answer send(const std::string& method, const std::string& path, const std::string& token) {
        httplib::Request request;
        request.method = method;
        request.path = path;
        request.headers = _headers(token);
        request.body = "{}";
        request.set_header("Content-Type", "application/json");
        return _read(_client.send(request));
    }

    Answer signIn(const std::string& username, const std::string& password) {
        return post("/api/merchant/v1/sessions",
                    nlohmann::json{{"username", username}, {"password", password}}.dump());
    }

    // The token of a successful sign-in; empty when refused.
    std::string token(const std::string& username, const std::string& password) {
        // Refused means a status other than 200 or a `code` other than 0 (a missing `code` reads
        // as -1); a success without a string `data.token` also yields an empty string.
        Answer answer = signIn(username, password);
        if (answer.status != 200 || answer.body.value("code", -1) != 0) {
            return {};
        }
        return answer.body["data"].value("token", "");
    }

private:
    static httplib::Headers _headers(const std::string& token) {
        httplib::Headers headers;
        // With an empty token no Authorization header is sent at all.
        if (!token.empty()) {
            headers.emplace("Authorization", "Bearer " + token);
        }
        return headers;
    }

    static Answer _read(const httplib::Result& result) {
        Answer answer;
        // A transport failure has no HTTP status, so -1 marks it and the httplib error text goes
        // into `raw` for the failure message.
        if (!result) {
            answer.status = -1;
            answer.raw = "no answer: " + httplib::to_string(result.error());
            return answer;
        }
        answer.status = result->status;
        answer.contentType = result->get_header_value("Content-Type");
        answer.raw = result->body;
        // Parsing does not throw: on text that is not JSON, `body` holds a discarded value and
        // `raw` still has the text.
        answer.body = nlohmann::json::parse(result->body, nullptr, false);
        return answer;
    }

    httplib::Client _client;
};

}  // namespace simtest
