# The merchant service address is fixed at build time. Plain http is only
# acceptable on this machine: anything that leaves it must be https.
set(_mallpos_default_url "http://127.0.0.1:8787")

if(NOT DEFINED MALLPOS_BASE_URL OR MALLPOS_BASE_URL STREQUAL "")
    if(MALLPOS_REQUIRE_BASE_URL)
        message(FATAL_ERROR
            "MALLPOS_BASE_URL is required for this build: pass "
            "-DMALLPOS_BASE_URL=https://<merchant service host>")
    endif()
    set(MALLPOS_BASE_URL "${_mallpos_default_url}")
endif()
set(MALLPOS_BASE_URL "${MALLPOS_BASE_URL}" CACHE STRING
    "Merchant service base URL (https, or http on 127.0.0.1/localhost)" FORCE)

string(REGEX REPLACE "/+$" "" _url "${MALLPOS_BASE_URL}")
if(_url MATCHES "^https://[A-Za-z0-9._~-]+(:[0-9]+)?(/[^ ?#]*)?$")
    # accepted
elseif(_url MATCHES "^http://(127\\.0\\.0\\.1|localhost)(:[0-9]+)?(/[^ ?#]*)?$")
    # accepted: loopback only
else()
    message(FATAL_ERROR
        "MALLPOS_BASE_URL='${MALLPOS_BASE_URL}' is not usable. It must be an absolute "
        "https address such as https://pos.example.com, or http://127.0.0.1:<port> / "
        "http://localhost:<port> for a service on this machine.")
endif()
set(MALLPOS_BASE_URL_NORMALISED "${_url}")
message(STATUS "Merchant service: ${MALLPOS_BASE_URL_NORMALISED}")
