// The lines of every response header block the server writes, kept once for
// the file responder and the error responses.
#pragma once

namespace vostrel {

constexpr char kStatusLine200[] = "HTTP/1.1 200 ok\r\n";
constexpr char kDateLine[] = "Date: Mon, 17 Apr 2004 19:33:22 GMT\r\n";
constexpr char kExpiresLine[] = "Expires: Mon, 17 Apr 2004 19:33:22 GMT\r\n";
constexpr char kNoStoreLine[] = "Cache-Control: no-store\r\n";  // journal log-on answers only
constexpr char kConnectionLine[] = "Connection: Close\r\n";
constexpr char kContentLengthName[] = "Content-Length: ";
constexpr char kContentLengthEnd[] = ";\r\n";
constexpr char kTextTypeLine[] = "Content-Type: text/html; charset=iso-8859-1\r\n";
constexpr char kBinaryTypeLine[] = "Content-Type: *;\r\n";
constexpr char kHeaderEnd[] = "\r\n";

}  // namespace vostrel
