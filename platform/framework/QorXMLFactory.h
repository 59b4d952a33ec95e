// The framework's XML services: the DOM document builder (parse, create, write) and the SAX2
// factory that makes input sources over a file or a text. The framework reads documents with its
// own reader into a document tree of its own and writes them with its own writer; Xerces-C only
// converts a document in another encoding than UTF-8 before it is read.
//
// Parsing never validates and never reads anything but the one document: a document with a
// document type declaration (DOCTYPE) is refused with a parse error, no external entity or DTD is
// ever loaded, no entity is declared (only the predefined ones and character references exist),
// nothing goes to the network. A document larger than
// 16 MiB or with more than 1,000,000 nodes (elements, attributes, texts, comments, instructions) is
// refused too, so that one document cannot take the memory of the process. Writing produces UTF-8
// with an XML declaration that names the encoding when "QorEncoding" = "UTF-8" is given.
// Xerces-C is initialised once per process, thread-safely, on first use.
// Thread-safety: builders and factories may be used from any thread; a parse keeps nothing from one
// document to the next, so parses on distinct threads run at the same time.
#pragma once

#include <cstddef>
#include <string>

#include "QorBaseUnknown.h"
#include "QorListValQorUnicodeString.h"
#include "QorUnicodeString.h"
#include "QorVar.h"
#include "QorXMLDOM.h"

// The largest document one parse accepts, in bytes (16 MiB).
inline constexpr std::size_t kQorMaxXmlDocumentBytes = 16u * 1024 * 1024;

struct QorCLSID {
  const char* name;
};
extern const QorCLSID CLSID_XML4C_DOM;
extern const QorCLSID CLSID_XML4C_SAX;

class QorIXMLInputSource : public virtual QorIUnknown {
 public:
  QOR_INTERFACE(QorIXMLInputSource)
  virtual const QorUnicodeString& GetName() = 0;
};
QOR_DECLARE_VAR(QorIXMLInputSource);

// Accepted and never called: nothing external is ever resolved.
class QorIXMLEntityResolver : public virtual QorIUnknown {
 public:
  QOR_INTERFACE(QorIXMLEntityResolver)
};
QOR_DECLARE_VAR(QorIXMLEntityResolver);

class QorIXMLErrorHandler : public virtual QorIUnknown {
 public:
  QOR_INTERFACE(QorIXMLErrorHandler)
  virtual void OnError(const QorUnicodeString& message) = 0;
};
QOR_DECLARE_VAR(QorIXMLErrorHandler);

class QorIXMLSAX2Factory : public virtual QorIUnknown {
 public:
  QOR_INTERFACE(QorIXMLSAX2Factory)
  // An input source over the file at path (read when parsed; a symbolic link at path, a FIFO or a
  // device is refused then); E_INVALIDARG for an empty path.
  virtual HRESULT CreateInputSource(const QorUnicodeString& path, const QorUnicodeString& name,
                                    QorIXMLInputSource_var& source) = 0;
  // An input source over a copy of text (UTF-8).
  virtual HRESULT CreateInputSourceFromString(const QorUnicodeString& text,
                                              const QorUnicodeString& name,
                                              QorIXMLInputSource_var& source) = 0;
};
QOR_DECLARE_VAR(QorIXMLSAX2Factory);

// An input source that owns text (UTF-8), for a text parsed once: the parse takes it without a
// copy, so a large document is not held twice while it is built. A second parse of the same source
// fails.
HRESULT QorCreateInputSourceTakingText(std::string text, const QorUnicodeString& name,
                                       QorIXMLInputSource_var& source);

class QorIXMLDOMDocumentBuilder : public virtual QorIUnknown {
 public:
  QOR_INTERFACE(QorIXMLDOMDocumentBuilder)
  // Options: "QorDoValidation" ("false"; "true" is refused with E_INVALIDARG, nothing validates);
  // "QorKeepNodes": "All" (the default) or "RootAndChildren", a document of only the root element
  // and its child elements with their attributes (the whole text is still read and checked).
  // A malformed, too large or unreadable document or a DOCTYPE give E_FAIL and no document; the
  // reason is kept as the framework's last error (QorGetLastErrorText) and given to the error
  // handler when one is set.
  virtual HRESULT Parse(QorIXMLInputSource_var& source, QorIDOMDocument_var& document,
                        const QorListValQorUnicodeString& optionNames,
                        const QorListValQorUnicodeString& optionValues,
                        QorIXMLEntityResolver_var resolver, QorIXMLErrorHandler_var handler) = 0;
  virtual HRESULT CreateDocument(QorIDOMDocument_var& document) = 0;
  // Options: none, or "QorEncoding" = "UTF-8" (which adds the XML declaration naming it).
  // The text is UTF-8: the declaration and a line feed when asked for, then the document with no
  // blanks added; attributes in document order (parsed) or in the order they were set (built).
  virtual HRESULT Write(QorIDOMDocument_var& document, QorUnicodeString& text,
                        const QorListValQorUnicodeString& optionNames,
                        const QorListValQorUnicodeString& optionValues) = 0;
  // Writes a new file (0600, a symbolic link at path is not followed); E_FAIL when it cannot be
  // written. The text goes to a temporary file beside path that is then renamed over it, so an
  // existing file is replaced whole and readers never see part of the text.
  virtual HRESULT WriteToFile(QorIDOMDocument_var& document, const QorUnicodeString& path,
                              const QorListValQorUnicodeString& optionNames,
                              const QorListValQorUnicodeString& optionValues) = 0;
};
QOR_DECLARE_VAR(QorIXMLDOMDocumentBuilder);

// text with every character that an XML 1.0 document cannot hold (control characters,
// non-characters, bytes that are not UTF-8) replaced by U+FFFD, so that text from outside, such as
// a handler's message, can always go into a document that is built.
QorUnicodeString QorMakeXmlText(const QorUnicodeString& text);

// E_INVALIDARG for another class identifier.
HRESULT CreateQorIXMLDOMDocumentBuilder(QorIXMLDOMDocumentBuilder_var& builder,
                                        const QorCLSID& clsid);
HRESULT CreateQorIXMLSAX2Factory(QorIXMLSAX2Factory_var& factory, const QorCLSID& clsid);
