// How the backend client frames its requests: the endpoint, the text form of dates, the Basic
// authorization, and the form body and headers as they arrive at the server.

#include "tests/support/BackendTest.h"

#include <QLocale>

namespace {

// Sets the locale the client reads for the length of one scope.
class ScopedLocale
{
public:
    explicit ScopedLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(FPrevious); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    QLocale FPrevious;
};

TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    return EncodeDateTime(QDate(year, month, day), QTime(hour, minute, second, ms));
}

} // namespace

TEST(Endpoint, FirmTypeBuildsTheUrlUnchanged)
{
    TDVBackendService client(QStringLiteral("example.test"), THttpsSettings{});
    EXPECT_TRUE(client.BaseUrl().isEmpty());
    EXPECT_TRUE(client.FirmType().isEmpty());

    const struct
    {
        QString FirmType;
        QString Url;
    } cases[] = {
        {QStringLiteral("aziende"),
         QStringLiteral("https://aziende.example.test/assoc/progs/main/xapirest.sto")},
        {QStringLiteral("Professionisti"),
         QStringLiteral("https://Professionisti.example.test/assoc/progs/main/xapirest.sto")},
        {QStringLiteral(""), QStringLiteral("https://.example.test/assoc/progs/main/xapirest.sto")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.FirmType.toStdString());
        client.SetFirmType(c.FirmType);
        EXPECT_EQ(client.FirmType(), c.FirmType);
        EXPECT_EQ(client.BaseUrl(), c.Url);
    }
}

TEST(Endpoint, ProductionClientUsesTheBuildsServiceDomain)
{
    TDVBackendService client;
    client.SetFirmType(QStringLiteral("aziende"));
    EXPECT_EQ(client.BaseUrl(),
              QStringLiteral("https://aziende." VORN_SERVICE_DOMAIN "/assoc/progs/main/xapirest.sto"));
}

TEST(Endpoint, CredentialsAreKeptExactlyAsGiven)
{
    TDVBackendService client;
    client.SetUsername(QStringLiteral(" utente@DB \t"));
    client.SetPassword(QStringLiteral("pass word\r\n"));
    EXPECT_EQ(client.Username(), QStringLiteral(" utente@DB \t"));
    EXPECT_EQ(client.Password(), QStringLiteral("pass word\r\n"));
}

TEST(DateText, DateToDVStrWritesDateAndLongTimeOfTheLocale)
{
    const TDVBackendService client;
    const struct
    {
        QLocale Locale;
        TDateTime Value;
        QString Text;
    } cases[] = {
        {QLocale::c(), 0, QString()},
        {QLocale::c(), At(2024, 3, 5), QStringLiteral("2024-03-05")},
        {QLocale::c(), At(2024, 3, 5, 10, 30), QStringLiteral("2024-03-05 10:30:00")},
        {QLocale(QStringLiteral("it_IT")), At(2024, 3, 5, 10, 30), QStringLiteral("2024-03-05 10:30:00")},
        {QLocale(QStringLiteral("en_US")), At(2024, 3, 5, 22, 30, 15),
         QStringLiteral("2024-03-05 10:30:15 PM")},
        {QLocale(QStringLiteral("fi_FI")), At(2024, 3, 5, 9, 5, 7), QStringLiteral("2024-03-05 9.05.07")},
        // The time is written as soon as it is not midnight to the millisecond.
        {QLocale::c(), At(2024, 3, 5, 0, 0, 0, 1), QStringLiteral("2024-03-05 00:00:00")},
        {QLocale::c(), At(5, 1, 9), QStringLiteral("0005-01-09")},
        {QLocale::c(), At(1850, 6, 1, 12), QStringLiteral("1850-06-01 12:00:00")},
        // Digits stay ASCII whatever digits the locale writes.
        {QLocale(QStringLiteral("ar_EG")), At(2024, 3, 5, 10, 30), QStringLiteral("2024-03-05 10:30:00 AM")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.Locale.name() + QLatin1Char(' ') + c.Text).toStdString());
        const ScopedLocale locale(c.Locale);
        EXPECT_EQ(DVBackendServiceTestAccess::DateToDVStr(client, c.Value), c.Text);
    }
}

TEST(DateText, DVStrToDateReadsDateAndOptionalTime)
{
    const TDVBackendService client;
    const struct
    {
        QLocale Locale;
        QString Text;
        TDateTime Value;
    } cases[] = {
        {QLocale::c(), QStringLiteral("2024-03-05"), At(2024, 3, 5)},
        {QLocale::c(), QStringLiteral("2024-03-05 10:30:00"), At(2024, 3, 5, 10, 30)},
        {QLocale::c(), QStringLiteral("2024-3-5 7:05"), At(2024, 3, 5, 7, 5)},
        {QLocale(QStringLiteral("en_US")), QStringLiteral("2024-03-05 10:30:15 PM"),
         At(2024, 3, 5, 22, 30, 15)},
        {QLocale(QStringLiteral("fi_FI")), QStringLiteral("2024-03-05 9.05.07"), At(2024, 3, 5, 9, 5, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        const ScopedLocale locale(c.Locale);
        EXPECT_DOUBLE_EQ(client.DVStrToDate(c.Text), c.Value);
        EXPECT_EQ(DVBackendServiceTestAccess::DateToDVStr(client, client.DVStrToDate(c.Text)),
                  DVBackendServiceTestAccess::DateToDVStr(client, c.Value));
    }
}

TEST(DateText, DVStrToDateRefusesWhatIsNoDate)
{
    const TDVBackendService client;
    for (const QString& text :
         {QStringLiteral(""), QStringLiteral("05/03/2024"), QStringLiteral("2024-02-30"),
          QStringLiteral("2024-03-05 25:00"), QStringLiteral("2024-03-05x"),
          QStringLiteral("2024-03-05 10:30:00 later"), QStringLiteral("oggi")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(FailureOf([&] { client.DVStrToDate(text); }),
                  QStringLiteral("'%1' is not a valid date and time").arg(text));
    }
}

TEST(Authorization, BasicOfTheUtf8CredentialsOnOneLine)
{
    TDVBackendService client;
    const struct
    {
        QString Username;
        QString Password;
        QString Value;
    } cases[] = {
        {QStringLiteral("mario.rossi@DEMO01"), QStringLiteral("s3gr3ta"),
         QStringLiteral("Basic bWFyaW8ucm9zc2lAREVNTzAxOnMzZ3IzdGE=")},
        {QStringLiteral("José@DB01"), QStringLiteral("perché"),
         QStringLiteral("Basic Sm9zw6lAREIwMTpwZXJjaMOp")},
        // 68 bytes: past the 57 after which MIME encoders break the line.
        {QStringLiteral("amministrazione.contabilita@DATABASE_AZIENDA_01"),
         QStringLiteral("Password-Lunga-2024!"),
         QStringLiteral(
             "Basic "
             "YW1taW5pc3RyYXppb25lLmNvbnRhYmlsaXRhQERBVEFCQVNFX0FaSUVOREFfMDE6UGFzc3dvcmQtTHVuZ2EtMjAyNCE=")},
        {QString(), QString(), QStringLiteral("Basic Og==")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Username.toStdString());
        client.SetUsername(c.Username);
        client.SetPassword(c.Password);
        const THeaderList headers = DVBackendServiceTestAccess::AuthHeaders(client);
        ASSERT_EQ(headers.size(), 1u);
        EXPECT_EQ(headers[0].Name, QStringLiteral("Authorization"));
        EXPECT_EQ(headers[0].Value, c.Value);
    }
}

class FormRequestTest : public BackendTest
{
};

TEST_F(FormRequestTest, BodyIsTheFormEncodingOfTheLines)
{
    const struct
    {
        QStringList Lines;
        std::string Body;
    } cases[] = {
        {{QStringLiteral("QELT_REQ=FAEGetStatusbyId"), QStringLiteral("QELT_RESPONSE_FORMAT=JSON"),
          QStringLiteral("idcoda=A B&C")},
         "QELT_REQ=FAEGetStatusbyId&QELT_RESPONSE_FORMAT=JSON&idcoda=A+B%26C"},
        {{QStringLiteral("idcoda=")}, "idcoda="},
        {{QStringLiteral("=x"), QStringLiteral("senza uguale"), QStringLiteral("a=1")}, "a=1"},
        {{QStringLiteral("a=1"), QStringLiteral("=x"), QStringLiteral("b=2")}, "a=1&b=2"},
        {{QStringLiteral("v=a=b")}, "v=a%3Db"},
        {{QStringLiteral("n=è€😀")}, "n=%C3%A8%E2%82%AC%F0%9F%98%80"},
        {{QStringLiteral("n=~*-._")}, "n=%7E*-._"},
        {{QStringLiteral("a b=c d")}, "a+b=c+d"},
        {{QStringLiteral("x=%+&/?#;\"'")}, "x=%25%2B%26%2F%3F%23%3B%22%27"},
        {{QStringLiteral("x=\t\r\n")}, "x=%09%0D%0A"},
        {{QStringLiteral("AZaz09=AZaz09")}, "AZaz09=AZaz09"},
        {{}, ""},
        {{QStringLiteral("=x"), QStringLiteral("")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lines.join(QLatin1Char('|')).toStdString());
        Post(c.Lines);
        EXPECT_EQ(LastRequest().Body, c.Body);
    }
}

TEST_F(FormRequestTest, HeadersAreContentTypeAuthorizationAndAgent)
{
    Post();
    const substitute::ReceivedRequest request = LastRequest();
    EXPECT_EQ(request.Method, "POST");
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(request.Header("Authorization"), "Basic bWFyaW8ucm9zc2lAREVNTzAxOnMzZ3IzdGE=");
    EXPECT_EQ(request.Header("User-Agent"), "VORN_Automatic/1.1.2.0");
}

TEST_F(FormRequestTest, AuthorizationIsBuiltAnewForEveryRequest)
{
    Post();
    Client.SetPassword(QStringLiteral("nuova"));
    Post();
    const auto requests = Backend.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic bWFyaW8ucm9zc2lAREVNTzAxOnMzZ3IzdGE=");
    EXPECT_EQ(requests[1].Header("Authorization"), "Basic bWFyaW8ucm9zc2lAREVNTzAxOm51b3Zh");
}
