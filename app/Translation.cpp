// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/Translation.h"

#include <cstdlib>
#include <memory>

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QTranslator>
#include <QWidget>

#include "app/ErrorBox.h"

namespace trellink {

namespace {

// Qt resource path of an embedded catalogue.
QString ResourcePath(const std::string& Name) {
  return QStringLiteral(":/") + QString::fromStdString(Name);
}

// Qt's own texts of the command line (the usage line, the heading of the
// options, an unknown option) from the program's catalogue, so that the help
// and its errors are in one language. Other texts of Qt stay as Qt has them.
class TCommandLineTranslator : public QTranslator {
 public:
  QString translate(const char* Context, const char* SourceText, const char* /*Disambiguation*/,
                    int /*N*/) const override;
  bool isEmpty() const override { return false; }
};

struct TTranslationState {
  bool Initialised = false;
  std::string LanguageCode;
  TMOCatalogue Catalogue;
  TTranslationErrorHook ErrorHook;
  // Installed in the application object that was there at InitTranslation.
  std::unique_ptr<TCommandLineTranslator> Translator;
  // The catalogue of a TTranslationScope, and those read for scopes so far.
  const TMOCatalogue* Scoped = nullptr;
  std::map<std::string, std::unique_ptr<TMOCatalogue>> ScopeCatalogues;
  // Qt's own catalogue of the language (standard buttons, dialogs), while
  // the program's catalogue speaks it too.
  std::unique_ptr<QTranslator> QtTranslator;
};

TTranslationState& State() {
  static TTranslationState state;
  return state;
}

// Where Qt's own catalogues are: the Windows program ships them in
// translations/ beside itself, elsewhere they are Qt's installed ones.
QString QtCatalogueFolder(const std::string& ExeFolder) {
#ifdef _WIN32
  return QString::fromStdString(ExeFolder) + QStringLiteral("/translations");
#else
  (void)ExeFolder;
  return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#endif
}

void ReportUnusableCatalogue(const std::string& Message) {
  TTranslationState& state = State();
  if (state.ErrorHook) {
    state.ErrorHook(Message);
    return;
  }
  // The title stays English here: there is no catalogue to translate it.
  QMessageBox::warning(nullptr, QStringLiteral("Trellink"), QString::fromStdString(Message));
}

const TMOCatalogue& Catalogue() {
  if (State().Scoped)
    return *State().Scoped;
  if (!State().Initialised)
    InitTranslation();
  return State().Catalogue;
}

QString TCommandLineTranslator::translate(const char* Context, const char* SourceText,
                                          const char* /*Disambiguation*/, int /*N*/) const {
  // Qt may translate on any thread; only the command line's texts, read on
  // the main thread, look into the catalogue.
  if (!SourceText || qstrcmp(Context, "QCommandLineParser") != 0)
    return {};
  const auto found = State().Catalogue.Find(SourceText);
  return found ? QString::fromUtf8(found->data(), qsizetype(found->size())) : QString();
}

// Translates a text property in place; an untranslated text is not written
// back, so nothing changes for texts without an entry.
template <typename Getter, typename Setter>
void TranslateProperty(const TMOCatalogue& Catalogue, Getter Get, Setter Set) {
  const QString text = Get();
  if (text.isEmpty())
    return;
  const QByteArray key = text.toUtf8();
  const auto found = Catalogue.Find(std::string_view(key.constData(), size_t(key.size())));
  if (found)
    Set(QString::fromUtf8(found->data(), qsizetype(found->size())));
}

void TranslateObject(const TMOCatalogue& Catalogue, QObject* Object) {
  if (auto* widget = qobject_cast<QWidget*>(Object)) {
    TranslateProperty(
        Catalogue, [widget] { return widget->windowTitle(); },
        [widget](const QString& v) { widget->setWindowTitle(v); });
    TranslateProperty(
        Catalogue, [widget] { return widget->toolTip(); },
        [widget](const QString& v) { widget->setToolTip(v); });
    TranslateProperty(
        Catalogue, [widget] { return widget->statusTip(); },
        [widget](const QString& v) { widget->setStatusTip(v); });
    // What a screen reader says for a control whose text does not name it.
    TranslateProperty(
        Catalogue, [widget] { return widget->accessibleName(); },
        [widget](const QString& v) { widget->setAccessibleName(v); });
    TranslateProperty(
        Catalogue, [widget] { return widget->accessibleDescription(); },
        [widget](const QString& v) { widget->setAccessibleDescription(v); });
  }
  if (auto* label = qobject_cast<QLabel*>(Object)) {
    TranslateProperty(
        Catalogue, [label] { return label->text(); },
        [label](const QString& v) { label->setText(v); });
  } else if (auto* button = qobject_cast<QAbstractButton*>(Object)) {
    TranslateProperty(
        Catalogue, [button] { return button->text(); },
        [button](const QString& v) { button->setText(v); });
  } else if (auto* group = qobject_cast<QGroupBox*>(Object)) {
    TranslateProperty(
        Catalogue, [group] { return group->title(); },
        [group](const QString& v) { group->setTitle(v); });
  } else if (auto* menu = qobject_cast<QMenu*>(Object)) {
    TranslateProperty(
        Catalogue, [menu] { return menu->title(); },
        [menu](const QString& v) { menu->setTitle(v); });
  } else if (auto* action = qobject_cast<QAction*>(Object)) {
    // An action derives its tool tip and icon text from its text unless they
    // were set; those that follow the text must keep following it, so only
    // the ones that did not change with the text are translated on their own.
    const QString toolTip = action->toolTip();
    const QString iconText = action->iconText();
    TranslateProperty(
        Catalogue, [action] { return action->text(); },
        [action](const QString& v) { action->setText(v); });
    if (action->toolTip() == toolTip)
      TranslateProperty(
          Catalogue, [action] { return action->toolTip(); },
          [action](const QString& v) { action->setToolTip(v); });
    if (action->iconText() == iconText)
      TranslateProperty(
          Catalogue, [action] { return action->iconText(); },
          [action](const QString& v) { action->setIconText(v); });
    TranslateProperty(
        Catalogue, [action] { return action->statusTip(); },
        [action](const QString& v) { action->setStatusTip(v); });
  }
}

} // namespace

void InitTranslation() {
  const char* lang = std::getenv("LANG");
  const std::string code =
      ChooseLanguageCode(lang ? lang : "", QLocale::system().name().toStdString());
  const std::string folder = QCoreApplication::instance()
                                 ? QCoreApplication::applicationDirPath().toStdString()
                                 : std::string();
  InitTranslation(code, folder);
}

void InitTranslation(const std::string& LanguageCode, const std::string& ExeFolder) {
  TTranslationState& state = State();
  state.Initialised = true;
  state.LanguageCode = LanguageCode;
  state.Catalogue = TMOCatalogue();
  const TCatalogueResources resources = EmbeddedCatalogues();
  try {
    state.Catalogue = LoadCatalogue(FindCatalogue(LanguageCode, resources, ExeFolder), resources);
  } catch (const EGettextError& error) {
    // Told once; the texts stay English for the rest of the run.
    ReportUnusableCatalogue(ErrorBoxText(error.what()));
  }
  if (!QCoreApplication::instance())
    return;
  if (state.QtTranslator) {
    QCoreApplication::removeTranslator(state.QtTranslator.get());
    state.QtTranslator.reset();
  }
  // Qt's texts in the language of ours only: a language the program does
  // not speak keeps them English, as the rest. Without Qt's catalogue its
  // texts stay English.
  if (state.Catalogue.Count() > 0) {
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QLocale(QString::fromStdString(LanguageCode)), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QtCatalogueFolder(ExeFolder)))
      state.QtTranslator = std::move(translator);
  }
  // Qt asks the translator installed last first: the command line's texts
  // come from the program's catalogue, not Qt's.
  if (state.Translator)
    QCoreApplication::removeTranslator(state.Translator.get());
  else
    state.Translator = std::make_unique<TCommandLineTranslator>();
  if (state.QtTranslator)
    QCoreApplication::installTranslator(state.QtTranslator.get());
  QCoreApplication::installTranslator(state.Translator.get());
}

void ResetTranslation() {
  TTranslationState& state = State();
  state.Initialised = false;
  state.LanguageCode.clear();
  state.Catalogue = TMOCatalogue();
  if (QCoreApplication::instance()) {
    if (state.Translator)
      QCoreApplication::removeTranslator(state.Translator.get());
    if (state.QtTranslator)
      QCoreApplication::removeTranslator(state.QtTranslator.get());
  }
  state.Translator.reset();
  state.QtTranslator.reset();
}

TTranslationScope::TTranslationScope(const std::string& LanguageCode)
    : FPrevious(State().Scoped) {
  // The two letters name the catalogue the program carries for them.
  std::string code = LanguageCode;
  if (code == "de")
    code = "de_DE";
  else if (code == "en")
    code = "en_US";
  TTranslationState& state = State();
  std::unique_ptr<TMOCatalogue>& catalogue = state.ScopeCatalogues[code];
  if (!catalogue) {
    catalogue = std::make_unique<TMOCatalogue>();
    const TCatalogueResources resources = EmbeddedCatalogues();
    const std::string folder = QCoreApplication::instance()
                                   ? QCoreApplication::applicationDirPath().toStdString()
                                   : std::string();
    try {
      *catalogue = LoadCatalogue(FindCatalogue(code, resources, folder), resources);
    } catch (const EGettextError&) {
      // The program's own catalogue is the one whose trouble is told; this
      // one stays empty, and its texts English.
    }
  }
  state.Scoped = catalogue.get();
}

TTranslationScope::~TTranslationScope() {
  State().Scoped = FPrevious;
}

std::string TranslationLanguage() {
  return State().LanguageCode;
}

bool TranslationActive() {
  return Catalogue().Count() > 0;
}

std::string Translate(const std::string& Text) {
  return Catalogue().Translate(Text);
}

QString _(const char* Text) {
  const auto found = Catalogue().Find(Text);
  return found ? QString::fromUtf8(found->data(), qsizetype(found->size()))
               : QString::fromUtf8(Text);
}

QString TranslateQ(const QString& Text) {
  const QByteArray key = Text.toUtf8();
  const auto found = Catalogue().Find(std::string_view(key.constData(), size_t(key.size())));
  return found ? QString::fromUtf8(found->data(), qsizetype(found->size())) : Text;
}

void TranslateWidget(QWidget* Widget) {
  if (!Widget)
    return;
  const TMOCatalogue& catalogue = Catalogue();
  if (catalogue.Count() == 0)
    return;
  TranslateObject(catalogue, Widget);
  for (QObject* child : Widget->findChildren<QObject*>())
    TranslateObject(catalogue, child);
}

TCatalogueResources EmbeddedCatalogues() {
  TCatalogueResources resources;
  resources.Exists = [](const std::string& Name) { return QFile::exists(ResourcePath(Name)); };
  resources.Read = [](const std::string& Name) {
    QFile file(ResourcePath(Name));
    if (!file.open(QIODevice::ReadOnly))
      throw EGettextError("Cannot read the embedded catalogue " + Name);
    const QByteArray data = file.readAll();
    return std::string(data.constData(), size_t(data.size()));
  };
  return resources;
}

void SetTranslationErrorHook(TTranslationErrorHook Hook) {
  State().ErrorHook = std::move(Hook);
}

} // namespace trellink
