// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/HelpPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "app/Translation.h"

namespace trellink {

// Makes the translated help address into one a browser can open: full URLs pass unchanged, while
// absolute paths and pages beside the program become file URLs. HelpPageAddress needs the
// application object, as the executable's folder comes from it.
std::string HelpPageAddress() {
  return ResolveHelpAddress(Translate(HelpAddressText),
                            QCoreApplication::applicationDirPath().toStdString());
}

std::string ResolveHelpAddress(const std::string& Address, const std::string& ExeFolder) {
  const QString address = QString::fromStdString(Address);
  const QUrl url(address);
  // A scheme of one letter is a drive: "C:/help/index.html" parses as a URL with scheme "c" and
  // has to reach the path test below.
  if (url.isValid() && !url.isRelative() && url.scheme().size() > 1)
    return Address;
  if (QDir::isAbsolutePath(address))
    return QUrl::fromLocalFile(address).toString().toStdString();

  const QDir exeFolder(QString::fromStdString(ExeFolder));
  const QString candidates[] = {
      exeFolder.filePath(address),
      exeFolder.filePath(QStringLiteral("../share/trellink/") + address),
  };
  for (const QString& candidate : candidates) {
    const QFileInfo info(candidate);
    if (info.isFile())
      return QUrl::fromLocalFile(info.canonicalFilePath()).toString().toStdString();
  }
  return QUrl::fromLocalFile(QDir::cleanPath(candidates[0])).toString().toStdString();
}

} // namespace trellink
