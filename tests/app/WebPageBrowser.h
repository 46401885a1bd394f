// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A browser on the program's web page for the tests: each request on a
// connection of its own, sent from a thread of its own while the main thread
// serves (the page answers there), with the session's cookie and token
// beside it once logged in with the key of the page's address.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include "foundation/MainThread.h"
#include "tests/web/HttpTestClient.h"
#include "web/WebAccess.h"

namespace trellink::test {

// Serves the main thread, Qt's events included, until Done.
inline void ServeUntil(const std::function<bool()>& Done) {
  while (!Done()) {
    MainThread::ProcessQueued();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs Work on a thread of its own (a browser) while the main thread serves.
inline void AsBrowser(const std::function<void()>& Work) {
  std::atomic<bool> done{false};
  std::thread browser([&] {
    Work();
    done = true;
  });
  ServeUntil([&] { return done.load(); });
  browser.join();
}

inline QJsonObject JsonOf(const std::string& Body) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(Body)).object();
}

struct TRequest {
  std::string Method = "GET";
  std::string Target = "/api/state";
  std::string Body;
  // Without the session's cookie, CSRF token, or with another Host.
  bool Session = true;
  bool Csrf = true;
  std::string Host;
  std::vector<std::string> Headers;
};

inline TRequest Req(std::string Method, std::string Target, std::string Body = {},
                    bool Session = true, bool Csrf = true, std::string Host = {},
                    std::vector<std::string> Headers = {}) {
  TRequest request;
  request.Method = std::move(Method);
  request.Target = std::move(Target);
  request.Body = std::move(Body);
  request.Session = Session;
  request.Csrf = Csrf;
  request.Host = std::move(Host);
  request.Headers = std::move(Headers);
  return request;
}

// A test fixture's browser: the fixture says where its page listens and the
// key of the page's address.
class TWebPageBrowser {
 protected:
  virtual ~TWebPageBrowser() = default;
  virtual uint16_t PagePort() const = 0;
  virtual std::string PageSecret() const = 0;

  std::string Host() const { return "127.0.0.1:" + std::to_string(PagePort()); }

  // One request on a connection of its own.
  THttpAnswer Fetch(const TRequest& Request) {
    std::string text = Request.Method + " " + Request.Target +
                       " HTTP/1.1\r\nHost: " + (Request.Host.empty() ? Host() : Request.Host) +
                       "\r\n";
    if (Request.Session && !FCookie.empty())
      text += "Cookie: trellink_session=" + FCookie + "\r\n";
    if (Request.Csrf && !FCsrf.empty())
      text += "X-CSRF-Token: " + FCsrf + "\r\n";
    for (const std::string& header : Request.Headers)
      text += header + "\r\n";
    if (Request.Method == "POST")
      text += "Content-Type: application/json\r\n";
    text += "Content-Length: " + std::to_string(Request.Body.size()) + "\r\n\r\n" + Request.Body;
    THttpAnswer answer;
    const uint16_t port = PagePort();
    AsBrowser([&] {
      THttpTestClient client("127.0.0.1", port);
      if (client.Send(text))
        if (auto read = client.Read())
          answer = std::move(*read);
    });
    return answer;
  }

  THttpAnswer Get(const std::string& Target) { return Fetch(Req("GET", Target)); }
  THttpAnswer Post(const std::string& Target, const std::string& Body = "{}") {
    return Fetch(Req("POST", Target, Body));
  }

  // As the page does with the key of its address: the answer's body holds
  // the token, the cookie comes beside it.
  void Login() {
    FCookie.clear();
    FCsrf.clear();
    const THttpAnswer answer =
        Fetch(Req("POST", "/api/login", R"({"token":")" + PageSecret() + "\"}", false, false));
    ASSERT_EQ(answer.Status, 200) << answer.Body;
    ASSERT_NE(answer.Header("set-cookie"), nullptr);
    const std::string& cookie = *answer.Header("set-cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    FCookie = CookieValue(cookie.substr(0, cookie.find(';')), "trellink_session");
    ASSERT_FALSE(FCookie.empty());
    FCsrf = JsonOf(answer.Body).value("csrf").toString().toStdString();
    ASSERT_FALSE(FCsrf.empty());
    const QJsonObject session = JsonOf(Get("/api/session").Body);
    ASSERT_TRUE(session.value("authenticated").toBool());
  }

  std::string FCookie;
  std::string FCsrf;
};

} // namespace trellink::test
