#include "common/Proxy.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "common/Environment.h"
#include "common/Text.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr std::string_view kFetchedDirectly = "; pages and files are fetched without a proxy";

std::string ProxyVariable() {
    return env::Value({"http_proxy", "HTTP_PROXY"});
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = text::LowerChar(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// "%40" -> "@"; a "%" without two hex digits stays as it is.
std::string PercentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A host name or IPv4 address; an IPv6 address (with its zone, if any) when it holds a colon.
bool ValidHost(std::string_view host) {
    if (host.empty()) {
        return false;
    }
    const bool ipv6 = host.find(':') != std::string_view::npos;
    const std::size_t zone = host.find('%');
    if (zone != std::string_view::npos &&
        (!ipv6 || zone + 1 == host.size() || host.find_first_of(":%", zone + 1) != npos)) {
        return false;
    }
    for (char c : host) {
        const bool ok =
            IsAlnum(c) || c == '.' || c == '-' || c == '_' || (ipv6 && (c == ':' || c == '%'));
        if (!ok) {
            return false;
        }
    }
    return true;
}

// "host", "host:port", "[v6]" or "[v6]:port", and a bare IPv6 address where bareIPv6 allows
// one. The host comes without brackets; port is empty when none is given.
bool SplitHostPort(std::string_view text, bool bareIPv6, std::string& host,
                   std::string_view& port) {
    port = {};
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = std::string(text.substr(1, close - 1));
        // A zone is written "%25eth0" inside brackets; the socket layer wants "%eth0".
        if (const std::size_t zone = host.find("%25");
            zone != std::string::npos && zone + 3 < host.size()) {
            host.erase(zone + 1, 2);
        }
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            port = rest.substr(1);
        }
        return host.find(':') != std::string::npos && ValidHost(host);
    }
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
        host = std::string(text);
        return bareIPv6 && ValidHost(host);
    }
    host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
        port = text.substr(colon + 1);
    }
    return ValidHost(host);
}

// 1 to 65535; fallback for an empty text, 0 for anything else.
std::int32_t PortNumber(std::string_view text, std::int32_t fallback) {
    if (text.empty()) {
        return fallback;
    }
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return 0;
    }
    const std::int32_t port = text::StrToIntDef(text, 0);
    return port <= 65535 ? port : 0;
}

std::string CanonicalHost(std::string_view host) {
    std::string name = text::LowerCase(host);
    while (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    return name;
}

bool IsAddress(std::string_view host) {
    return host.find(':') != std::string_view::npos ||
           host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The bytes of an address literal: 4 for IPv4 (a.b.c.d), 16 for IPv6 (a zone is left out).
// Empty when text is neither.
std::vector<std::uint8_t> AddressBytes(std::string_view text) {
    text = text.substr(0, text.find('%'));
    const auto number = [](std::string_view digits, int base, std::uint32_t limit,
                           std::uint32_t& out) {
        if (digits.empty() || digits.size() > 4) {
            return false;
        }
        out = 0;
        for (char c : digits) {
            const int d = HexDigit(c);
            if (d < 0 || d >= base) {
                return false;
            }
            out = out * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
        }
        return out <= limit;
    };
    const auto ipv4 = [&](std::string_view t, std::vector<std::uint8_t>& out) {
        for (int i = 0; i < 4; ++i) {
            const std::size_t dot = i < 3 ? t.find('.') : t.size();
            std::uint32_t part = 0;
            if (dot == npos || dot > 3 || !number(t.substr(0, dot), 10, 255, part)) {
                return false;
            }
            out.push_back(static_cast<std::uint8_t>(part));
            t.remove_prefix(std::min(t.size(), dot + 1));
        }
        return true;
    };
    std::vector<std::uint8_t> bytes;
    if (text.find(':') == npos) {
        return ipv4(text, bytes) ? bytes : std::vector<std::uint8_t>{};
    }
    // IPv6: groups before and after "::"; the last group may be an IPv4 address.
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> tail;
    const std::size_t gap = text.find("::");
    const auto groups = [&](std::string_view t, std::vector<std::uint8_t>& out) {
        while (!t.empty()) {
            const std::size_t colon = t.find(':');
            const std::string_view group = t.substr(0, colon);
            std::uint32_t value = 0;
            if (colon == npos && group.find('.') != npos) {
                return ipv4(group, out);
            }
            if (!number(group, 16, 0xFFFF, value)) {
                return false;
            }
            out.push_back(static_cast<std::uint8_t>(value >> 8));
            out.push_back(static_cast<std::uint8_t>(value & 0xFF));
            if (colon == npos) {
                break;
            }
            t.remove_prefix(colon + 1);
            if (t.empty()) {
                return false;
            }
        }
        return true;
    };
    if (gap == npos) {
        if (!groups(text, head) || head.size() != 16) {
            return {};
        }
        return head;
    }
    if (text.find("::", gap + 1) != npos || !groups(text.substr(0, gap), head) ||
        !groups(text.substr(gap + 2), tail) || head.size() + tail.size() > 14) {
        return {};
    }
    head.resize(16 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Whether an address literal lies in a no_proxy range "10.0.0.0/8" or "fd00::/8".
bool InRange(std::string_view host, std::string_view range) {
    const std::size_t slash = range.find('/');
    const std::vector<std::uint8_t> network = AddressBytes(range.substr(0, slash));
    const std::vector<std::uint8_t> address = AddressBytes(host);
    const std::string_view bitsText = range.substr(slash + 1);
    if (network.empty() || network.size() != address.size() || bitsText.empty() ||
        bitsText.size() > 3 || bitsText.find_first_not_of("0123456789") != npos) {
        return false;
    }
    const std::size_t bits = static_cast<std::size_t>(text::StrToIntDef(bitsText, 0));
    if (bits > network.size() * 8) {
        return false;
    }
    for (std::size_t i = 0; i < bits; ++i) {
        const int mask = 0x80 >> (i % 8);
        if ((network[i / 8] & mask) != (address[i / 8] & mask)) {
            return false;
        }
    }
    return true;
}

// Whether no_proxy names the host (canonical) on port.
bool Bypassed(std::string_view noProxy, const std::string& host, std::int32_t port) {
    std::size_t pos = 0;
    while (pos < noProxy.size()) {
        std::size_t end = noProxy.find_first_of(", \t\r\n", pos);
        if (end == std::string_view::npos) {
            end = noProxy.size();
        }
        const std::string_view entry = noProxy.substr(pos, end - pos);
        pos = end + 1;
        if (entry == "*") {
            return true;
        }
        // An address range covers the address literals in it, never a name.
        if (entry.find('/') != npos) {
            if (IsAddress(host) && InRange(host, entry)) {
                return true;
            }
            continue;
        }
        std::string_view name = entry;
        // ".example.com" and "*.example.com" mean what "example.com" means.
        if (name.starts_with("*.")) {
            name.remove_prefix(2);
        } else if (name.starts_with('.')) {
            name.remove_prefix(1);
        }
        std::string entryHost;
        std::string_view entryPort;
        if (!SplitHostPort(name, true, entryHost, entryPort)) {
            continue;
        }
        entryHost = CanonicalHost(entryHost);
        if (entryHost.empty() || (!entryPort.empty() && PortNumber(entryPort, 0) != port)) {
            continue;
        }
        if (host == entryHost) {
            return true;
        }
        // A subdomain, never the tail of an address: 0.0.1 is no domain of 10.0.0.1.
        if (!IsAddress(host) && host.size() > entryHost.size() && host.ends_with(entryHost) &&
            host[host.size() - entryHost.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

// Whether no_proxy names the host of url.
bool UrlBypassed(std::string_view noProxy, std::string_view url) {
    if (noProxy.empty() || url.empty()) {
        return false;
    }
    std::int32_t defaultPort = 80;
    if (const std::size_t sep = url.find("://"); sep != std::string_view::npos) {
        if (text::EqualsCaseless(url.substr(0, sep), "https")) {
            defaultPort = 443;
        }
        url.remove_prefix(sep + 3);
    }
    url = url.substr(0, url.find_first_of("/?#"));
    if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) {
        url.remove_prefix(at + 1);
    }
    std::string host;
    std::string_view port;
    if (!SplitHostPort(url, false, host, port)) {
        return false;
    }
    return Bypassed(noProxy, CanonicalHost(host), PortNumber(port, defaultPort));
}

}  // namespace

TProxyRoute ProxyRouteFor(std::string_view proxyVariable, std::string_view noProxy,
                          std::string_view url, std::string_view variableName) {
    TProxyRoute route;
    const std::string trimmed = text::Trim(proxyVariable);
    std::string_view v = trimmed;
    if (v.empty()) {
        return route;
    }
    if (const std::size_t sep = v.find("://"); sep != std::string_view::npos) {
        const std::string scheme = text::LowerCase(v.substr(0, sep));
        if (scheme != "http") {
            // Guessing would send pages, files and credentials somewhere the user never meant.
            const bool printable =
                !scheme.empty() && scheme.size() <= 16 &&
                scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") ==
                    std::string::npos;
            route.Problem = "The proxy in " + std::string(variableName) + " uses " +
                            (printable ? "\"" + scheme + "://\", which" : std::string("a scheme")) +
                            " Tamberlo cannot speak" + std::string(kFetchedDirectly);
            return route;
        }
        v.remove_prefix(sep + 3);
    }
    const std::size_t end = v.find_first_of("/?#");
    if (end != npos && v.find('@', end) != npos) {
        // "user:pa/ss@proxy": the "/", "#" or "?" ends the address early; what is left names a
        // host that is no proxy. Say what went wrong instead of blaming a port.
        route.Problem = "The proxy address in " + std::string(variableName) +
                        " could not be read: a \"/\", \"?\" or \"#\" in its user name or "
                        "password must be written %2F, %3F or %23" +
                        std::string(kFetchedDirectly);
        return route;
    }
    v = v.substr(0, end);
    std::string_view hostPort = v;
    // Credentials go to the proxy in their own header, never as part of the host.
    if (const std::size_t at = v.rfind('@'); at != std::string_view::npos) {
        const std::string_view info = v.substr(0, at);
        const std::size_t colon = info.find(':');
        route.User = PercentDecoded(info.substr(0, colon));
        if (colon != std::string_view::npos) {
            route.Password = PercentDecoded(info.substr(colon + 1));
        }
        hostPort = v.substr(at + 1);
    }
    std::string host;
    std::string_view port;
    const bool hostOk = SplitHostPort(hostPort, false, host, port);
    const std::int32_t portNumber = PortNumber(port, 80);
    if (!hostOk || portNumber == 0) {
        route = TProxyRoute{};
        route.Problem = "The proxy in " + std::string(variableName) + " names no usable " +
                        (hostOk ? "port" : "host") + std::string(kFetchedDirectly);
        return route;
    }
    if (UrlBypassed(noProxy, url)) {
        route.User.clear();
        route.Password.clear();
        return route;
    }
    route.Host = host;
    route.Port = portNumber;
    return route;
}

TProxyRoute ProxyRouteByScheme(std::string_view httpProxyVariable,
                               std::string_view httpsProxyVariable, std::string_view noProxy,
                               std::string_view url) {
    return IsHttpsAddress(url) ? ProxyRouteFor(httpsProxyVariable, noProxy, url, "https_proxy")
                               : ProxyRouteFor(httpProxyVariable, noProxy, url);
}

bool IsHttpsAddress(std::string_view url) {
    return text::StartsWithCaseless(text::Trim(url), "https://");
}

TProxyRoute SystemProxyRoute(std::string_view url) {
    return ProxyRouteFor(ProxyVariable(), SystemNoProxyVariable(), url);
}

TProxyRoute SystemHttpsProxyRoute(std::string_view url) {
    return ProxyRouteFor(SystemHttpsProxyVariable(), SystemNoProxyVariable(), url, "https_proxy");
}

std::string SystemHttpsProxyVariable() {
    return env::Value({"https_proxy", "HTTPS_PROXY"});
}

std::string SystemProxyVariable() {
    return ProxyVariable();
}

std::string SystemNoProxyVariable() {
    return env::Value({"no_proxy", "NO_PROXY"});
}

std::string SystemProxyProblem() {
    const std::string problem = ProxyRouteFor(ProxyVariable(), {}, {}).Problem;
    return !problem.empty()
               ? problem
               : ProxyRouteFor(SystemHttpsProxyVariable(), {}, {}, "https_proxy").Problem;
}

std::string ProxyAuthenticationText(bool credentialsSent, std::string_view variableName) {
    const std::string name(variableName);
    return credentialsSent ? "the proxy refused the user name and password of " + name
                           : "the proxy asks for a user name and password, given as " + name +
                                 "=http://USER:PASSWORD@HOST:PORT";
}

bool ProxyEnabled() {
    return !ProxyVariable().empty();
}

std::string GetProxyList() {
    return ProxyListFromVariable(ProxyVariable());
}

void GetProxyServer(std::string_view scheme, std::string& host, std::int32_t& port) {
    ProxyServerFromList(GetProxyList(), scheme, host, port);
}

std::string ProxyListFromVariable(std::string_view value) {
    const TProxyRoute route = ProxyRouteFor(value, {}, {});
    if (route.Host.empty()) {
        return {};
    }
    const bool ipv6 = route.Host.find(':') != std::string::npos;
    return "http=" + (ipv6 ? "[" + route.Host + "]" : route.Host) + ":" +
           std::to_string(route.Port);
}

void ProxyServerFromList(std::string_view list, std::string_view scheme, std::string& host,
                         std::int32_t& port) {
    host.clear();
    port = 0;
    if (list.empty()) {
        return;
    }
    const std::string key = std::string(scheme) + "=";
    if (const std::size_t at = list.find(key); at != std::string_view::npos) {
        list.remove_prefix(at + key.size());
        list = list.substr(0, list.find(';'));
    } else if (list.find('=') != std::string_view::npos &&
               text::FindCaseless(list, key) == text::npos) {
        // Entries for other schemes only: read whole, the list would give a host named
        // "ftp=a" or similar. No proxy is the answer.
        return;
    }
    if (list.starts_with('[')) {
        // An IPv6 address: its own colons are no port separator.
        const std::size_t close = list.find("]:");
        if (close != std::string_view::npos) {
            host = std::string(list.substr(1, close - 1));
            port = text::StrToIntDef(list.substr(close + 2), 0);
        }
        return;
    }
    const std::size_t colon = list.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    host = std::string(list.substr(0, colon));
    port = text::StrToIntDef(list.substr(colon + 1), 0);
}
