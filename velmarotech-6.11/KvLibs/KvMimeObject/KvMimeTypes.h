// The content types and transfer encodings a MIME header names.
#pragma once

enum KvMimeContentType {
  KV_MIME_UNKNOWN = 0,
  KV_MIME_TEXT = 1,
  KV_MIME_IMAGE = 2,
  KV_MIME_AUDIO = 3,
  KV_MIME_VIDEO = 4,
  KV_MIME_APPLICATION = 5,
  KV_MIME_MULTIPART = 6
};

enum KvMimeEncoding {
  KV_MIME_ENCODING_NONE = 0,
  KV_MIME_7BIT = 1,
  KV_MIME_8BIT = 2,
  KV_MIME_BINARY = 3,
  KV_MIME_QUOTED_PRINTABLE = 4,
  KV_MIME_BASE64 = 5
};
