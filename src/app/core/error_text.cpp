/*
 * Tries the whole message as UTF-8 first; one invalid or cut-off sequence discards that result,
 * and the same bytes are decoded again as Windows-1252.
 */
#include "app/core/error_text.h"

#include <QByteArray>
#include <QStringDecoder>
#include <string_view>

#include "app/core/win1252.h"

namespace morvast {

QString ErrorText(const char* message) {
  const QByteArray bytes(message);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(bytes);
  if (!utf8.hasError()) return text;
  return FromWindows1252(std::string_view(bytes.constData(), bytes.size()));
}

}  // namespace morvast
