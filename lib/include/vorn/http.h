// HTTP/1.1 connections for clients and for the scheduler's server side: header
// parsing, length-delimited and chunked bodies, TLS through OpenSSL, URIs,
// dates, Base64 and the MD5 digests of HTTP Digest authentication.
//
// A connection is one plain struct, http_t. It holds no owning C++ members
// and nothing points into it, so a caller may keep it by value inside its own
// records and move it with memcpy or memmove. A zeroed struct is not a closed
// connection (its `fd` would be 0): start from http_t{} or httpInitServer.
// The socket and the TLS session belong to the struct that httpConnect*,
// httpInitServer or httpAcceptConnection set up, and are released by
// httpCloseSocket or httpClose. A connection is used by one thread at a time.
//
// The descriptor is always in non-blocking mode (O_NONBLOCK, O_CLOEXEC). The
// `blocking` field decides whether the library waits for data:
//   blocking = 1  reads wait until data arrives, the peer closes or `timeout`
//                 passes (clients use this);
//   blocking = 0  reads take only what is buffered or readable right now and
//                 report "nothing yet" instead of waiting (the scheduler's
//                 select() loop uses this).
// Writes always complete or fail: when the socket is full they wait for it to
// drain, at most `timeout` milliseconds at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>

struct ssl_st;      // OpenSSL's SSL
struct ssl_ctx_st;  // OpenSSL's SSL_CTX

// Fixed sizes; those of texts include the terminating NUL.
constexpr int HTTP_MAX_BUFFER = 32768;   // input buffer of a connection
constexpr int HTTP_MAX_VALUE = 256;      // one header field value
constexpr int HTTP_MAX_HOST = 256;       // host names
constexpr int HTTP_MAX_URI = 1024;       // resources and whole URIs
constexpr int HTTP_MAX_SCHEME = 32;      // URI scheme
constexpr int HTTP_MAX_USER = 256;       // URI user information
constexpr int HTTP_MAX_COOKIE = 1024;    // cookie kept by a client
constexpr int HTTP_MAX_AUTH = 1024;      // Authorization value a client sends
constexpr int HTTP_MAX_HEADER_LINES = 1000;  // header or trailer lines per message
constexpr int HTTP_MAX_METHOD = 64;      // method word of a request line

enum http_state_t : int {
  HTTP_WAITING = 0,   // between requests
  HTTP_OPTIONS,
  HTTP_GET,
  HTTP_GET_SEND,      // GET headers complete; the response is being sent
  HTTP_HEAD,
  HTTP_POST,
  HTTP_POST_RECV,     // POST body being received (server) or sent (client)
  HTTP_POST_SEND,     // POST body complete; the response is being sent/read
  HTTP_PUT,
  HTTP_PUT_RECV,      // PUT body being received (server) or sent (client)
  HTTP_DELETE,
  HTTP_TRACE,
  HTTP_CLOSE,
  HTTP_STATUS,        // client: request body sent, waiting for the status
};

enum http_version_t : int {
  HTTP_0_9 = 9,
  HTTP_1_0 = 100,
  HTTP_1_1 = 101,
};

enum http_keepalive_t : int {
  HTTP_KEEPALIVE_OFF = 0,
  HTTP_KEEPALIVE_ON = 1,
};

enum http_encoding_t : int {
  HTTP_ENCODE_LENGTH = 0,   // Content-Length bytes (or, for a response without
                            // one, everything up to the close)
  HTTP_ENCODE_CHUNKED = 1,
};

// Same numbering as vorn_encryption_t in vorn/client.h.
enum http_encryption_t : int {
  HTTP_ENCRYPT_IF_REQUESTED = 0,
  HTTP_ENCRYPT_NEVER = 1,
  HTTP_ENCRYPT_REQUIRED = 2,   // upgrade to TLS (HTTP Upgrade) before requests
  HTTP_ENCRYPT_ALWAYS = 3,     // TLS from the first byte
};

enum http_status_t : int {
  HTTP_ERROR = -1,
  HTTP_CONTINUE = 100,
  HTTP_SWITCHING_PROTOCOLS = 101,
  HTTP_OK = 200,
  HTTP_CREATED = 201,
  HTTP_ACCEPTED = 202,
  HTTP_NO_CONTENT = 204,
  HTTP_PARTIAL_CONTENT = 206,
  HTTP_MOVED_PERMANENTLY = 301,
  HTTP_MOVED_TEMPORARILY = 302,
  HTTP_SEE_OTHER = 303,
  HTTP_NOT_MODIFIED = 304,
  HTTP_BAD_REQUEST = 400,
  HTTP_UNAUTHORIZED = 401,
  HTTP_FORBIDDEN = 403,
  HTTP_NOT_FOUND = 404,
  HTTP_METHOD_NOT_ALLOWED = 405,
  HTTP_NOT_ACCEPTABLE = 406,
  HTTP_REQUEST_TIMEOUT = 408,
  HTTP_CONFLICT = 409,
  HTTP_LENGTH_REQUIRED = 411,
  HTTP_REQUEST_TOO_LARGE = 413,
  HTTP_URI_TOO_LONG = 414,
  HTTP_UNSUPPORTED_MEDIATYPE = 415,
  HTTP_EXPECTATION_FAILED = 417,
  HTTP_UPGRADE_REQUIRED = 426,
  HTTP_SERVER_ERROR = 500,
  HTTP_NOT_IMPLEMENTED = 501,
  HTTP_BAD_GATEWAY = 502,
  HTTP_SERVICE_UNAVAILABLE = 503,
  HTTP_GATEWAY_TIMEOUT = 504,
  HTTP_NOT_SUPPORTED = 505,
};

// Header fields the library keeps; any other header line is ignored.
enum http_field_t : int {
  HTTP_FIELD_UNKNOWN = -1,
  HTTP_FIELD_ACCEPT_LANGUAGE = 0,
  HTTP_FIELD_ACCEPT_RANGES,
  HTTP_FIELD_AUTHORIZATION,
  HTTP_FIELD_CONNECTION,
  HTTP_FIELD_CONTENT_ENCODING,
  HTTP_FIELD_CONTENT_LANGUAGE,
  HTTP_FIELD_CONTENT_LENGTH,
  HTTP_FIELD_CONTENT_LOCATION,
  HTTP_FIELD_CONTENT_MD5,
  HTTP_FIELD_CONTENT_RANGE,
  HTTP_FIELD_CONTENT_TYPE,
  HTTP_FIELD_CONTENT_VERSION,
  HTTP_FIELD_DATE,
  HTTP_FIELD_HOST,
  HTTP_FIELD_IF_MODIFIED_SINCE,
  HTTP_FIELD_IF_UNMODIFIED_SINCE,
  HTTP_FIELD_KEEP_ALIVE,
  HTTP_FIELD_LAST_MODIFIED,
  HTTP_FIELD_LINK,
  HTTP_FIELD_LOCATION,
  HTTP_FIELD_RANGE,
  HTTP_FIELD_REFERER,
  HTTP_FIELD_RETRY_AFTER,
  HTTP_FIELD_TRANSFER_ENCODING,
  HTTP_FIELD_UPGRADE,
  HTTP_FIELD_USER_AGENT,
  HTTP_FIELD_WWW_AUTHENTICATE,
  HTTP_FIELD_COOKIE,  // a client's cookies (the server side; see `cookie` for clients)
  HTTP_FIELD_MAX,
};

// Where the chunked decoder stands; internal to the library.
enum http_chunk_phase_t : int {
  HTTP_CHUNK_SIZE = 0,    // expecting a chunk-size line
  HTTP_CHUNK_DATA,        // inside chunk data (data_remaining bytes left)
  HTTP_CHUNK_DATA_END,    // expecting the CR LF after chunk data
  HTTP_CHUNK_TRAILER,     // after the last chunk, reading trailer lines
};

union http_addr_t {
  sockaddr addr;
  sockaddr_in ipv4;
  sockaddr_in6 ipv6;
  sockaddr_storage storage;
};

struct http_s {
  // Fields the scheduler and clients read and set directly.
  int fd = -1;                          // socket, -1 when closed
  time_t activity = 0;                  // time of the last read or write
  http_state_t state = HTTP_WAITING;
  http_status_t status = HTTP_CONTINUE; // status of the last response read
  http_version_t version = HTTP_1_1;    // major * 100 + minor
  http_keepalive_t keep_alive = HTTP_KEEPALIVE_OFF;
  http_addr_t hostaddr{};               // peer address (IPv4 or IPv6)
  char hostname[HTTP_MAX_HOST] = "";    // server (client side) or peer name
  char fields[HTTP_FIELD_MAX][HTTP_MAX_VALUE] = {};  // values, cut at 255
  char buffer[HTTP_MAX_BUFFER] = {};    // received, not yet consumed bytes
  int used = 0;                         // count of unread bytes in buffer (0: empty)
  int start = 0;                        // where they begin in buffer
  http_encoding_t data_encoding = HTTP_ENCODE_LENGTH;
  int64_t data_remaining = 0;           // body bytes left (of this chunk)
  http_encryption_t encryption = HTTP_ENCRYPT_IF_REQUESTED;
  ssl_st* tls = nullptr;                // TLS session, nullptr when plain
  int blocking = 1;                     // see the top of this file
  int error = 0;                        // errno of the last failure (see below)
  int timeout = -1;                     // ms for each wait, <= 0: no limit
  char nonce[HTTP_MAX_VALUE] = "";      // Digest nonce (client side)
  char authstring[HTTP_MAX_AUTH] = "";  // Authorization value a client sends
  char cookie[HTTP_MAX_COOKIE] = "";    // cookie from Set-Cookie (client side)

  // Library state; callers leave these alone.
  int port = 0;                         // port connected to (client side)
  int server = 0;                       // 1: reads requests, writes responses
  ssl_ctx_st* tls_ctx = nullptr;        // context owned by this connection
  int body_open = 0;                    // a body is being read
  int until_close = 0;                  // the body ends when the peer closes
  http_chunk_phase_t chunk_phase = HTTP_CHUNK_SIZE;
  int discard_line = 0;                 // dropping the rest of an over-long line
  int header_lines = 0;                 // lines read of the current message
  int got_status = 0;                   // client: status line seen
  int peer_closes = 0;                  // client: server will close after this
};
using http_t = http_s;

// --- Connections -----------------------------------------------------------

// Connects to host:port (a name, a dotted IPv4 address or an IPv6 address with
// or without brackets), trying each address of the name in turn. Returns a new
// blocking client connection owned by the caller (free with httpClose), or
// nullptr with errno set; when the name could not be resolved h_errno holds
// HOST_NOT_FOUND, TRY_AGAIN, NO_RECOVERY or NO_DATA, otherwise it is 0.
http_t* httpConnect(const char* host, int port);

// httpConnect, then encryption as httpEncryption does it: "always" starts TLS
// at once, "required" upgrades with "OPTIONS * HTTP/1.1" and "Upgrade:
// TLS/1.0,HTTP/1.1". Server certificates are not verified (printers commonly
// present self-signed ones); TLS protects against eavesdropping only.
http_t* httpConnectEncrypt(const char* host, int port, http_encryption_t encryption);

// Closes the socket and connects again to the same host and port with the same
// encryption. Header fields set by the caller are kept. 0 or -1 (errno set).
int httpReconnect(http_t* http);

// Closes the TLS session (close_notify, then SSL_free; the SSL_CTX too when the
// connection created it) and the socket; drops buffered input. The struct
// itself stays and may be reused. Safe on a closed connection.
void httpCloseSocket(http_t* http);

// httpCloseSocket, then frees a connection from httpConnect* or
// httpAcceptConnection. nullptr is ignored. Never call it on a struct the
// caller owns (httpInitServer); use httpCloseSocket there.
void httpClose(http_t* http);

// Sets the encryption of a client connection: "always" reconnects with TLS
// from the first byte, "required" upgrades the open connection in place, and
// "never" on an encrypted connection reconnects without TLS. 0 or -1. On a
// server connection it only records the mode.
int httpEncryption(http_t* http, http_encryption_t e);

// --- Server side -------------------------------------------------------------

// Makes `*http` a server connection over the accepted socket `fd`, which it
// takes over (closed by httpCloseSocket): every field is reset, the peer
// address copied (at most sizeof(http_addr_t) bytes), `hostname` set to the
// numeric peer address, state waiting, version 1.0, blocking 0, timeout 30000
// ms, `activity` now. Sets O_NONBLOCK and FD_CLOEXEC on the socket.
void httpInitServer(http_t* http, int fd, const sockaddr* peer, socklen_t peer_len);

// Accepts one connection on `listen_fd` and returns it as a new server
// connection (free with httpClose), or nullptr with errno set.
http_t* httpAcceptConnection(int listen_fd, int blocking);

// Starts server-side TLS on the connection with the caller's context: creates
// the session (SSL_new takes its own reference on `ctx`, so the caller may
// free its reference afterwards) and runs the handshake, waiting at most
// `timeout` ms per step. Buffered plain-text input is discarded first, so
// nothing sent before the handshake is read as if it were protected. On
// success the connection owns the session and httpRead, httpWrite, httpGets,
// httpUpdate and httpPrintf go through it; 0. On failure -1 with the OpenSSL
// errors left queued for the caller to log.
//
// A caller that runs the handshake itself, step by step from its own event
// loop, gets a server session on the connection's socket from httpNewTLS
// (nullptr on failure; owned by the caller until attached). It runs over a
// BIO that never raises SIGPIPE and stores only the descriptor, so the
// connection may be moved. Once SSL_accept has succeeded, httpAttachTLS hands
// the session to the connection (it then owns it) and drops buffered plain
// input. To shut a session down itself, the caller calls SSL_shutdown and
// SSL_free and then sets `tls` to nullptr.
int httpAcceptTLS(http_t* http, ssl_ctx_st* ctx);
ssl_st* httpNewTLS(http_t* http, ssl_ctx_st* ctx);
void httpAttachTLS(http_t* http, ssl_st* ssl);

// --- Owners -------------------------------------------------------------------
//
// One owner type for each thing this interface hands out: a connection from
// httpConnect* or httpAcceptConnection (closed with httpClose), and a TLS
// session or context the caller holds before handing it on (release() it
// into httpAttachTLS or a connection's fields).

namespace vorn {
struct http_closer {
  void operator()(http_t* http) const { httpClose(http); }
};
using http_ptr = std::unique_ptr<http_t, http_closer>;

struct tls_free {
  void operator()(ssl_st* ssl) const;      // SSL_free
  void operator()(ssl_ctx_st* ctx) const;  // SSL_CTX_free
};
using tls_ptr = std::unique_ptr<ssl_st, tls_free>;
using tls_ctx_ptr = std::unique_ptr<ssl_ctx_st, tls_free>;
}  // namespace vorn

// --- Messages -------------------------------------------------------------
//
// httpGets, httpUpdate and httpRead set `error` to 0 when they start, so
// after a "nothing yet" answer (nullptr, HTTP_CONTINUE, 0) `error` is EAGAIN
// exactly when no input was available; HTTP_CONTINUE with `error` 0 means a
// header line was consumed and more may already be buffered (`used` > 0).

// Reads one line ending in LF or CR LF into `line` (without the line end, cut
// to length - 1 bytes; a longer line's rest is dropped, and a line longer than
// the input buffer is cut there and the rest dropped up to its end). Returns
// `line`, or nullptr: with `http->error` EAGAIN when a non-blocking connection
// has no complete line yet (what arrived stays buffered), EPIPE when the peer
// closed, ETIMEDOUT when a blocking wait timed out, else the errno.
char* httpGets(char* line, int length, http_t* http);

// Reads one header line per call. Returns HTTP_CONTINUE while the message's
// header lines follow (and, on a non-blocking connection, while no complete
// line has arrived yet), then, at the empty line ending them, the status:
// on a client the status of the response's status line, on a server the
// `status` the caller preset (the scheduler presets 200). HTTP_ERROR on a
// closed or failed connection, a malformed line or Content-Length, or more
// than HTTP_MAX_HEADER_LINES lines.
//
// Field values are stored cut at 255 characters; unknown fields are ignored.
// At the end of the headers the body is set up from Transfer-Encoding
// ("chunked") or Content-Length, and the state moves on:
//   server: GET -> GET_SEND, POST -> POST_RECV, PUT -> PUT_RECV;
//   client: GET -> GET_SEND, POST_RECV -> POST_SEND, PUT_RECV -> STATUS.
// A client response without Content-Length (not to HEAD, and not 1xx, 204 or
// 304) runs until the server closes; a request without one has no body. An
// interim 100 response is skipped (the headers of the real one follow).
http_status_t httpUpdate(http_t* http);

// Reads up to `length` body bytes, decoding chunked bodies. Returns the count;
// 0 at the end of the body, when no body is open, or (non-blocking) when no
// body bytes are available yet (`error` EAGAIN, state unchanged); -1 on a
// malformed chunk, a connection closed before the end, or a read failure.
// At the end of the body the state moves on once: a server's POST_RECV
// becomes POST_SEND, everything else becomes WAITING.
int httpRead(http_t* http, char* buffer, int length);

// Writes body bytes: as one chunk when `data_encoding` is chunked (a
// zero-length write then sends the last chunk and ends the body), else as is,
// counting down `data_remaining`. When the body ends, POST_RECV becomes
// POST_SEND, PUT_RECV becomes STATUS, other states WAITING. Returns `length`,
// or -1.
int httpWrite(http_t* http, const char* buffer, int length);

// Formats and writes raw bytes (status lines, header lines), never chunked.
// Returns the bytes written, or -1.
int httpPrintf(http_t* http, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes as many raw bytes of `buffer` as the socket (or TLS session) takes
// right now, never waiting: for a caller with its own output buffer and
// event loop. Returns the count written, 0 when the socket is full (call
// again with the same bytes, possibly followed by more, once it is
// writable), or -1 with `error` set (EPIPE once the peer has gone).
int httpWriteSome(http_t* http, const char* buffer, int length);

// Reads and drops the rest of the current body (what is available now on a
// non-blocking connection).
void httpFlush(http_t* http);

// 1 when input is buffered or readable within `msec` milliseconds (< 0: no
// limit), else 0. httpCheck(http) is httpWait(http, 0).
int httpWait(http_t* http, int msec);
int httpCheck(http_t* http);

// --- Request lines (server side) ---------------------------------------------

// A request line "METHOD resource [HTTP/major.minor]" taken apart. The words
// are cut at their buffers (method 63 characters, resource 1023).
struct http_request_line_t {
  char method[HTTP_MAX_METHOD] = "";
  char resource[HTTP_MAX_URI] = "";
  http_state_t state = HTTP_WAITING;  // the method's state; WAITING when unknown
  http_version_t version = HTTP_1_0;  // major * 100 + minor; 0.9 for two words
};

// Parses a request line (without its line end). Words are separated by
// blanks; words after the third are ignored. Methods are the seven of
// HTTP/1.1 this library knows (GET, HEAD, POST, PUT, DELETE, TRACE,
// OPTIONS), compared case-sensitively; any other leaves `state` WAITING for
// the caller to refuse. The version is "HTTP/" and one to three digits, ".",
// one to three digits.
// Returns HTTP_OK; HTTP_BAD_REQUEST for a line of fewer than two words or a
// third word that is no version; HTTP_NOT_SUPPORTED for a major version
// above 1 (the other fields are filled in every case, as far as they go).
http_status_t httpParseRequestLine(std::string_view line, http_request_line_t* out);

// The state a request method enters (HTTP_GET for "GET", ...), or
// HTTP_WAITING for a method this library does not know.
http_state_t httpMethodState(std::string_view method);

// --- Header fields ------------------------------------------------------------

// Stores a value (cut at 255 characters); nullptr clears the field.
void httpSetField(http_t* http, http_field_t field, const char* value);
// The value ("" when unset); nullptr for a field outside the enum.
const char* httpGetField(http_t* http, http_field_t field);
// Empties every field.
void httpClearFields(http_t* http);

// Finds the sub-field `name` (compared without regard to case) in a value such
// as `Digest realm="VORN", nonce="abc", stale=false`: items are name=value or
// name="quoted value" (backslash escapes a character), separated by commas or
// white space; words without "=" (the scheme) are skipped. Copies the value
// into `value` (cut to size - 1) and returns it, or returns nullptr with
// value "" when the sub-field is missing.
char* httpGetSubField(http_t* http, http_field_t field, const char* name, char* value,
                      size_t size = HTTP_MAX_VALUE);

// The Content-Length of the current message: its value, 0 when absent or when
// the body is chunked, -1 when malformed (not only digits, or too large).
int64_t httpGetLength(http_t* http);

// The field of a header name (case-insensitive), or HTTP_FIELD_UNKNOWN.
http_field_t httpFieldValue(const char* name);
// The header name of a field ("Content-Type"), or nullptr.
const char* httpFieldName(http_field_t field);

// The reason phrase of a status code ("Not Found"); "Unknown" for others.
const char* httpStatus(http_status_t status);
// The method name of a state: "GET" for get and get-send, "POST" for post,
// post-recv and post-send, "PUT", "HEAD", "OPTIONS", "DELETE", "TRACE", and
// "WAITING", "CLOSE", "STATUS".
const char* httpStateString(http_state_t state);

// Client cookie: kept from the last Set-Cookie (up to its first ";") and sent
// back as "Cookie:" with every request; httpClearCookie forgets it.
void httpClearCookie(http_t* http);

// The Authorization value sent with every request of a client connection,
// "scheme data" (cut at HTTP_MAX_AUTH - 1); nullptr or "" scheme clears it.
// A non-empty Authorization field set by httpSetField takes precedence.
void httpSetAuthString(http_t* http, const char* scheme, const char* data);

// --- Client requests ---------------------------------------------------------

// Each sends the request line "METHOD uri HTTP/1.1" (bytes outside printable
// ASCII in `uri` percent-encoded), every non-empty field (Host defaults to the
// server name and port), the auth string and cookie, and the empty line; then
// clears the fields so the response's fields start empty. After a response
// the fields hold its values: call httpClearFields before setting the fields
// of the next request.
// The body that follows (httpWrite) uses chunked encoding when the field
// Transfer-Encoding was "chunked", else Content-Length bytes. The connection
// is reopened first when it is closed, when the server announced it would
// close it, or after an error status. Returns 0, or -1 (errno in `error`).
int httpGet(http_t* http, const char* uri);
int httpHead(http_t* http, const char* uri);
int httpPost(http_t* http, const char* uri);
int httpPut(http_t* http, const char* uri);
int httpOptions(http_t* http, const char* uri);
int httpDelete(http_t* http, const char* uri);
int httpTrace(http_t* http, const char* uri);

// --- URIs and host names -----------------------------------------------------

// Splits "scheme://[user[:password]@]host[:port]/resource" into its parts.
// The host keeps the brackets of an IPv6 literal ("[::1]"); the user part is
// percent-decoded; the port is the one given or the scheme's default (ipp and
// ipps 631, http 80, https 443, lpd 515, socket 9100, smb 139; 0 for others);
// the resource is "/" when the URI has none after the host. "scheme:/path"
// and "scheme:path" (device URIs such as "parallel:/dev/lp0") have no host.
// A text without a scheme is taken as a resource. Each part is cut at its
// buffer: scheme HTTP_MAX_SCHEME, user HTTP_MAX_USER, host HTTP_MAX_HOST,
// resource HTTP_MAX_URI bytes, each including the NUL; the caller's buffers
// must be at least that large. Returns 1, or 0 when the URI is malformed
// (unterminated "[", port not a number from 1 to 65535); the parts are then
// filled as far as they could be.
int httpSeparate(const char* uri, char* scheme, char* username, char* host, int* port,
                 char* resource);
// The same with explicit buffer sizes (each at least 1).
int httpSeparateURI(const char* uri, char* scheme, size_t scheme_size, char* username,
                    size_t username_size, char* host, size_t host_size, int* port,
                    char* resource, size_t resource_size);

// The URI as shown where others may read it (the device-uri attribute,
// argv[0] of a backend, the filters' DEVICE_URI, logs and status lines): the
// user name and password of "scheme://user:password@host/..." are left out,
// also when the password holds "/", "?", "#" or "@". Anything else is
// returned as it stands.
std::string httpPublicURI(std::string_view uri);

// Resolves a name, a dotted IPv4 address or an IPv6 address (brackets
// allowed). IPv4 addresses are preferred: the record holds the IPv4 addresses
// of the name when it has any, else its IPv6 ones (at most 16). The record
// belongs to the calling thread and stays valid until its next call. Returns
// nullptr on failure with h_errno set to HOST_NOT_FOUND, TRY_AGAIN,
// NO_RECOVERY or NO_DATA.
const hostent* httpGetHostByName(const char* name);

// The text of a lookup error code: 0 "OK", 1 "Host not found.", 2 "Try
// again.", 3 "Unrecoverable lookup error.", 4 "No data associated with name.",
// others "Unknown hostname lookup error.".
const char* httpHostErrorString(int code);

// The TCP port of a service name such as "ipp" or "printer", in host byte
// order; 0 when the name is unknown. The services database is asked first;
// a machine without one (no /etc/services) still knows the well-known
// services the system uses: ipp 631, ipps 443, printer 515, http 80,
// https 443. This is the one place where service names are looked up.
int httpServicePort(const char* name);

// --- Dates ------------------------------------------------------------------

// RFC 1123 form, "Sun, 06 Nov 1994 08:49:37 GMT". The one-argument form uses
// a buffer of the calling thread, valid until its next call.
const char* httpGetDateString(time_t t);
const char* httpGetDateString(time_t t, char* buffer, size_t size);

// Parses RFC 1123, RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime
// ("Sun Nov  6 08:49:37 1994") dates, all in GMT. Returns 0 for anything else
// (including impossible dates such as 31 Feb).
time_t httpGetDateTime(const char* s);

// --- Base64 -------------------------------------------------------------------

// Encodes `inlen` bytes into `out` (`outlen` bytes including the NUL); when
// the result does not fit it is cut after the last whole group of four that
// does. Returns out.
char* httpEncode64(char* out, int outlen, const char* in, int inlen);

// Decodes `in` into `out`: *outlen is the buffer size on entry and the number
// of bytes stored on return; output is cut at *outlen - 1 bytes and always
// NUL-terminated. White space is skipped and "=" ends the data. Returns out,
// or nullptr (out "", *outlen 0) when `in` holds a character outside Base64.
char* httpDecode64(char* out, int* outlen, const char* in);

// --- Digests (RFC 2617) -------------------------------------------------------

// md5 receives the 32 lower-case hex digits of MD5("user:realm:password"),
// the stored password hash of Digest authentication. Returns md5, which is
// "" when no digest can be computed (the crypto library cannot be loaded).
char* httpMD5(const char* username, const char* realm, const char* passwd, char md5[33]);

// On entry md5 holds the hash of httpMD5 (HA1); on return the response
// MD5(HA1 ":" nonce ":" MD5(method ":" resource)) that a client without qop
// sends and the server expects. Returns md5.
char* httpMD5Final(const char* nonce, const char* method, const char* resource, char md5[33]);

// The 16 bytes of a digest as 32 lower-case hex digits. Returns md5.
char* httpMD5String(const unsigned char* sum, char md5[33]);
