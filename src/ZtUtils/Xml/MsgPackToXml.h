#pragma once

// The XML form of a MessagePack value: elements named after the MessagePack kinds ("object", "array",
// "string", "uint8", ...), scalars carrying their text in the attribute "value".

namespace zt {

class MsgPack;
class XmlDocument;

namespace msgpack {

// Appends the value's element below the document's open element (a top-level node when none is
// open) and leaves the document's build stack as it found it.
void toXml(MsgPack const& value, XmlDocument* doc);

} // namespace msgpack

} // namespace zt
