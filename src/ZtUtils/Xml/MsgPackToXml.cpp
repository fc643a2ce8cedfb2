#include "ZtUtils/Xml/MsgPackToXml.h"

#include "ZtCore/Base64.h"
#include "ZtStream/MsgPack.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include <iomanip>
#include <iterator>
#include <locale>
#include <sstream>
#include <string>

namespace zt::msgpack {

namespace {

void msgPackChooser(MsgPack const& value, XmlDocument* doc);

std::string fixedText(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(6) << value;
    return out.str();
}

void openWithValue(XmlDocument* doc, char const* name, std::string const& text)
{
    doc->pushElement(name)->createAttribute("value") = text;
}

// Opens the scalar's element; it stays open when `close` is false so that a map entry's value can be
// written inside its key.
void convertMsgPackValue(MsgPack const& value, XmlDocument* doc, bool close)
{
    switch (value.type()) {
    case MsgPack::String:
        openWithValue(doc, "string", value.getString());
        break;
    case MsgPack::Int8:
        openWithValue(doc, "int8", std::to_string(value.getInt64()));
        break;
    case MsgPack::Int16:
        openWithValue(doc, "int16", std::to_string(value.getInt64()));
        break;
    case MsgPack::Int32:
        openWithValue(doc, "int32", std::to_string(value.getInt64()));
        break;
    case MsgPack::Int64:
        openWithValue(doc, "int64", std::to_string(value.getInt64()));
        break;
    case MsgPack::UInt8:
        openWithValue(doc, "uint8", std::to_string(value.getUInt64()));
        break;
    case MsgPack::UInt16:
        openWithValue(doc, "uint16", std::to_string(value.getUInt64()));
        break;
    case MsgPack::UInt32:
        openWithValue(doc, "uint32", std::to_string(value.getUInt64()));
        break;
    case MsgPack::UInt64:
        openWithValue(doc, "uint64", std::to_string(value.getUInt64()));
        break;
    case MsgPack::Float32:
        openWithValue(doc, "float32", fixedText(value.getFloat32()));
        break;
    case MsgPack::Float64:
        openWithValue(doc, "float64", fixedText(value.getFloat64()));
        break;
    case MsgPack::Null:
        doc->pushElement("null");
        break;
    case MsgPack::Bool:
        openWithValue(doc, "bool", value.getBool() ? "true" : "false");
        break;
    case MsgPack::Binary: {
        MsgPack::binary const& bytes = value.getBinary();
        std::string text;
        base64Encode(bytes.begin(), bytes.end(), std::back_inserter(text), 4294967295UL);
        openWithValue(doc, "binary", text);
        break;
    }
    case MsgPack::Extension:
        doc->pushElement("extension");
        break;
    default:
        // Only a map or an array used as a map key gets here.
        doc->pushElement("error");
        doc->papText("Invalid call to convertMsgPackValue, improper MsgPack type");
        break;
    }
    if (close)
        doc->pop();
}

void convertMsgPack(MsgPack const& value, XmlDocument* doc)
{
    if (value.isObject()) {
        doc->pushElement("object");
        for (auto const& [key, entry] : value.getObject()) {
            convertMsgPackValue(key, doc, false);
            msgPackChooser(entry, doc);
            doc->pop();
        }
    } else {
        doc->pushElement("array");
        for (MsgPack const& item : value.getArray())
            msgPackChooser(item, doc);
    }
    doc->pop();
}

void msgPackChooser(MsgPack const& value, XmlDocument* doc)
{
    if (value.isObject() || value.isArray())
        convertMsgPack(value, doc);
    else
        convertMsgPackValue(value, doc, true);
}

} // namespace

void toXml(MsgPack const& value, XmlDocument* doc) { msgPackChooser(value, doc); }

} // namespace zt::msgpack
