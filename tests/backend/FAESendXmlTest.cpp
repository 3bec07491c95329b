// The upload of one invoice file: the multipart bytes on the wire, the file name and media type,
// the file opened without sharing, and the answer mapped into a TFAESendXml.

#include "tests/support/BackendTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Boundary(const substitute::ReceivedRequest& request)
{
    const std::string contentType = request.Header("Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    EXPECT_EQ(contentType.rfind(prefix, 0), 0u) << contentType;
    return contentType.substr(std::min(prefix.size(), contentType.size()));
}

std::string TextPart(const std::string& boundary, const std::string& name, const std::string& value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
           "\r\n";
}

// The body exactly as it must leave us, for the boundary the request carried.
std::string ExpectedBody(const std::string& boundary, const std::string& fileName,
                         const std::string& mediaType, const std::string& content,
                         const std::string& fatturaInversa)
{
    return TextPart(boundary, "QELT_REQ", "FAESendXml") + TextPart(boundary, "QELT_RESPONSE_FORMAT", "JSON") +
           "--" + boundary + "\r\nContent-Disposition: form-data; name=\"PathFileXml\"; filename=\"" +
           fileName + "\"\r\nContent-Type: " + mediaType + "\r\n\r\n" + content + "\r\n" +
           TextPart(boundary, "FatturaInversa", fatturaInversa) + "--" + boundary + "--\r\n";
}

std::string Bytes(const QByteArray& bytes)
{
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// Every byte value, the line breaks of a multipart body and a boundary look-alike.
QByteArray AwkwardContent()
{
    QByteArray content;
    for (int i = 0; i < 256; ++i)
        content += char(i);
    content += "\r\n------------VORNBoundary0000000000000000--\r\n\r\n<?xml version=\"1.0\"?>";
    return content;
}

// Another process that holds the file as a writer would, until destroyed. The child only makes
// system calls, so forking from a process with threads is safe.
class OtherProcess
{
public:
    enum class Hold
    {
        OpenForWriting,
        ExclusiveFlock,
        PosixWriteLock,
        OpenForReading,
        // Opens the file for writing and closes it again, over and over, as a busy editor or a sync
        // client may.
        SpinOpenForWriting
    };

    OtherProcess(const QString& path, Hold hold)
    {
        int ready[2];
        if (pipe(ready) != 0)
            throw std::runtime_error("pipe");
        const QByteArray name = QFile::encodeName(path);
        FPid = fork();
        if (FPid == 0) {
            // Also when the test process dies first (killed by a signal, say): no child outlives it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ready[0]);
            const int flags = hold == Hold::OpenForWriting || hold == Hold::SpinOpenForWriting
                                  ? O_WRONLY | O_APPEND
                              : hold == Hold::PosixWriteLock ? O_RDWR
                                                             : O_RDONLY;
            const int fd = open(name.constData(), flags);
            bool held = fd >= 0;
            if (held && hold == Hold::ExclusiveFlock)
                held = flock(fd, LOCK_EX) == 0;
            if (held && hold == Hold::PosixWriteLock) {
                struct flock lock = {};
                lock.l_type = F_WRLCK;
                lock.l_whence = SEEK_SET;
                held = fcntl(fd, F_SETLK, &lock) == 0;
            }
            const char answer = held ? 'y' : 'n';
            (void)!write(ready[1], &answer, 1);
            if (hold == Hold::SpinOpenForWriting) {
                close(fd);
                for (;;)
                    close(open(name.constData(), O_WRONLY));
            }
            for (;;)
                pause();
        }
        close(ready[1]);
        char answer = 'n';
        FHeld = FPid > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
    }
    ~OtherProcess()
    {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    bool Held() const { return FHeld; }

private:
    pid_t FPid = -1;
    bool FHeld = false;
};

class FAESendXmlTest : public BackendTest
{
protected:
    // Written with POSIX calls: QFile refuses some names that Linux allows (CR, LF).
    QString WriteInvoice(const QString& name, const QByteArray& content)
    {
        const QString path = Folder.path() + QLatin1Char('/') + name;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0) << path.toStdString();
        EXPECT_EQ(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(fd);
        return path;
    }

    std::unique_ptr<TFAESendXml> Send(const QString& path, bool fatturaInversa = false)
    {
        return Client.FAESendXml(path, fatturaInversa);
    }

    QTemporaryDir Folder;
};

} // namespace

TEST_F(FAESendXmlTest, BodyIsTheMultipartLayoutByteForByte)
{
    const struct
    {
        const char* Name;
        QByteArray Content;
        bool FatturaInversa;
    } cases[] = {
        {"an invoice", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<FatturaElettronica/>\n", false},
        {"every byte value", AwkwardContent(), true},
        // An empty file still is a file part: nothing between its empty line and its CRLF.
        {"an empty file", QByteArray(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Backend.ClearRequests();
        const QString path = WriteInvoice(QStringLiteral("IT01234567890_00001.xml"), c.Content);
        Send(path, c.FatturaInversa);
        const substitute::ReceivedRequest request = LastRequest();
        const std::string boundary = Boundary(request);
        EXPECT_EQ(request.Body, ExpectedBody(boundary, "IT01234567890_00001.xml", "application/xml",
                                             Bytes(c.Content), c.FatturaInversa ? "S" : "N"));
        EXPECT_EQ(request.Header("Authorization"), "Basic bWFyaW8ucm9zc2lAREVNTzAxOnMzZ3IzdGE=");
        EXPECT_EQ(request.Header("User-Agent"), "VORN_Automatic/1.1.2.0");
    }
}

TEST_F(FAESendXmlTest, EveryUploadHasANewBoundaryOfTheFixedShape)
{
    const QString path = WriteInvoice(QStringLiteral("fattura.xml"), "<a/>");
    Send(path);
    Send(path);
    const auto requests = Backend.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const QRegularExpression shape(QStringLiteral("^----------VORNBoundary([0-9A-F]{8})([0-9A-F]{8})$"));
    for (const auto& request : requests) {
        const QRegularExpressionMatch match = shape.match(QString::fromStdString(Boundary(request)));
        ASSERT_TRUE(match.hasMatch()) << Boundary(request);
        for (int half = 1; half <= 2; ++half)
            EXPECT_LE(match.captured(half).toUInt(nullptr, 16), 2147483646u)
                << "each half is a number 0..2147483646";
    }
    EXPECT_NE(Boundary(requests[0]), Boundary(requests[1]));
}

TEST_F(FAESendXmlTest, FileNameAndMediaTypeOfTheFilePart)
{
    const struct
    {
        QString Name;
        std::string FileNameParameter;
        std::string MediaType;
    } cases[] = {
        {QStringLiteral("fattura.XML"), "fattura.XML", "application/xml"},
        {QStringLiteral("fattura.xml.p7m"), "fattura.xml.p7m", "application/pkcs7-mime"},
        {QStringLiteral("FATTURA.P7m"), "FATTURA.P7m", "application/pkcs7-mime"},
        {QStringLiteral("fattura"), "fattura", "application/octet-stream"},
        {QStringLiteral("fattura.pdf"), "fattura.pdf", "application/octet-stream"},
        {QStringLiteral("fattura.xml."), "fattura.xml.", "application/octet-stream"},
        {QStringLiteral("fattura.xmlx"), "fattura.xmlx", "application/octet-stream"},
        {QStringLiteral("fattura però 100%.xml"), "fattura per\xC3\xB2 100%.xml", "application/xml"},
        {QStringLiteral("C:\\dati\\fattura.xml"), "C:\\dati\\fattura.xml", "application/xml"},
        // A quote, CR or LF would end the parameter or the header line early: percent-encoded.
        {QStringLiteral("quote\"d.xml"), "quote%22d.xml", "application/xml"},
        {QStringLiteral("a\r\nContent-Type: text-html\r\n\r\nx.xml"),
         "a%0D%0AContent-Type: text-html%0D%0A%0D%0Ax.xml", "application/xml"},
        {QStringLiteral("x.xml\"; name=\"QELT_REQ"), "x.xml%22; name=%22QELT_REQ",
         "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.FileNameParameter);
        Backend.ClearRequests();
        Send(WriteInvoice(c.Name, "<a/>"));
        const substitute::ReceivedRequest request = LastRequest();
        const std::string boundary = Boundary(request);
        EXPECT_EQ(request.Body, ExpectedBody(boundary, c.FileNameParameter, c.MediaType, "<a/>", "N"));
        ASSERT_EQ(request.Files.size(), 1u);
        EXPECT_EQ(request.Files[0].FileName, c.FileNameParameter);
        EXPECT_EQ(request.Files[0].ContentType, c.MediaType);
        EXPECT_EQ(request.Field("QELT_REQ"), "FAESendXml");
    }
}

TEST_F(FAESendXmlTest, InvoiceRoundTripsByteForByte)
{
    // Well-formed XML, as the backend wants, that still looks like the body's own framing inside.
    QByteArray content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<FatturaElettronica>\r\n";
    while (content.size() < 300 * 1024)
        content += "<Descrizione>\r\n------------VORNBoundary0000000000000000--\r\n\r\nperò \xE2\x82\xAC 5"
                   "\n--\r</Descrizione>\n";
    content += "</FatturaElettronica>";
    const QString path = WriteInvoice(QStringLiteral("IT01234567890_00042.xml"), content);

    const std::unique_ptr<TFAESendXml> record = Send(path);

    const auto invoices = Backend.Invoices();
    ASSERT_EQ(invoices.size(), 1u);
    EXPECT_EQ(invoices[0].FileName, "IT01234567890_00042.xml");
    EXPECT_TRUE(invoices[0].Content == Bytes(content)) << "the stored invoice differs from the file";
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Error(), QString());
    EXPECT_EQ(record->IdCodaInvio_1(), QString::fromStdString(invoices[0].IdCoda));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the file stays where it was";
    EXPECT_EQ(file.readAll(), content);
}

TEST_F(FAESendXmlTest, ResultIsMappedIntoTheRecord)
{
    std::string longest;
    for (int i = 0; i < 64; ++i)
        longest += "\\u00e8";
    const struct
    {
        std::string Answer;
        QString Error;
        QString IdCodaInvio_1;
    } cases[] = {
        {R"({"error":"","result":{"Error":"","IdCodaInvio_1":4711}})", QString(), QStringLiteral("4711")},
        {R"({"error":"","result":{"Error":"Fattura duplicata"}})", QStringLiteral("Fattura duplicata"),
         QString()},
        {R"({"error":"","result":{"error":"","idcodainvio_1":"Q-1"}})", QString(), QStringLiteral("Q-1")},
        // 0 is a text that is not empty: the caller takes it as a refusal.
        {R"({"error":"","result":{"Error":0,"IdCodaInvio_1":"Q-2"}})", QStringLiteral("0"),
         QStringLiteral("Q-2")},
        {R"({"error":"","result":{"Error":null,"IdCodaInvio_1":"Q-3"}})", QString(), QStringLiteral("Q-3")},
        {R"({"error":"","result":{}})", QString(), QString()},
        {R"({"error":null,"result":{"Error":" spazi ","Altro":{"x":[1]}}})", QStringLiteral(" spazi "),
         QString()},
        // The longest queue identifier taken, of letters that are not ASCII.
        {R"({"error":"","result":{"Error":"","IdCodaInvio_1":")" + longest + R"("}})", QString(),
         QString(64, u'è')},
    };
    const QString path = WriteInvoice(QStringLiteral("fattura.xml"), "<a/>");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Answer);
        Backend.PushAnswer(JsonAnswer(c.Answer));
        const std::unique_ptr<TFAESendXml> record = Send(path);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->Error(), c.Error);
        EXPECT_EQ(record->IdCodaInvio_1(), c.IdCodaInvio_1);
    }
}

TEST_F(FAESendXmlTest, RefusalInsideTheResultIsAnAnswerNotAFailure)
{
    // The substitute refuses an empty invoice inside "result", as the backend does.
    const std::unique_ptr<TFAESendXml> record = Send(WriteInvoice(QStringLiteral("vuota.xml"), QByteArray()));
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->Error().isEmpty());
    EXPECT_TRUE(record->IdCodaInvio_1().isEmpty());
    EXPECT_TRUE(Backend.Invoices().empty());
}

TEST_F(FAESendXmlTest, AllEightTextsAreFilled)
{
    Backend.PushAnswer(JsonAnswer(R"({"error":"","result":{"NumRows":"1","Valido":"S","VerificaInvioRes":"OK",
        "Error":"","IdProgFattura_1":"77","IdCodaInvio_1":"88","NomeFileGenerato":"IT01_a.xml","IdNotifica":9.0}})"));
    const std::unique_ptr<TFAESendXml> record = Send(WriteInvoice(QStringLiteral("f.xml"), "<a/>"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->NumRows(), QStringLiteral("1"));
    EXPECT_EQ(record->Valido(), QStringLiteral("S"));
    EXPECT_EQ(record->VerificaInvioRes(), QStringLiteral("OK"));
    EXPECT_EQ(record->IdProgFattura_1(), QStringLiteral("77"));
    EXPECT_EQ(record->IdCodaInvio_1(), QStringLiteral("88"));
    EXPECT_EQ(record->NomeFileGenerato(), QStringLiteral("IT01_a.xml"));
    EXPECT_EQ(record->IdNotifica(), QStringLiteral("9.0"));
}

TEST_F(FAESendXmlTest, AnswersThatFailTheUpload)
{
    const QString kBadIdCoda = QStringLiteral(
        "Risposta all'invio non valida: IdCodaInvio_1 oltre 64 caratteri o con caratteri di controllo");
    const struct
    {
        substitute::ScriptedAnswer Answer;
        QString Failure;
    } cases[] = {
        {JsonAnswer(R"({"error":"","result":{"Valido":true}})"), QStringLiteral("Invalid class typecast")},
        {JsonAnswer(R"({"error":"","result":null})"),
         QStringLiteral("The input value is not a valid Object")},
        {JsonAnswer(R"({"error":"","result":"accettata"})"),
         QStringLiteral("The input value is not a valid Object")},
        {JsonAnswer(R"({"error":"","result":4711})"),
         QStringLiteral("The input value is not a valid Object")},
        {JsonAnswer(R"({"error":"","result":[{"Error":""}]})"),
         QStringLiteral("The input value is not a valid Object")},
        {JsonAnswer(R"({"error":""})"), QStringLiteral("Value 'result' not found")},
        {JsonAnswer(R"({"error":"","Result":{}})"), QStringLiteral("Value 'result' not found")},
        {JsonAnswer(R"({"error":" Utente non abilitato ","result":{"Error":""}})"),
         QStringLiteral("Utente non abilitato")},
        {JsonAnswer(R"({"error":"","result":{}})", 503), QStringLiteral("Service Unavailable")},
        {JsonAnswer("<html></html>"), QStringLiteral("Json non valido")},
        // A queue identifier goes into file names, the log and the record of accepted uploads.
        {JsonAnswer(R"({"error":"","result":{"Error":"","IdCodaInvio_1":")" + std::string(65, '7') + R"("}})"),
         kBadIdCoda},
        {JsonAnswer(R"({"error":"","result":{"Error":"","IdCodaInvio_1":"71\r\n[01/01/2025 00.00.00"}})"),
         kBadIdCoda},
        {JsonAnswer(R"({"error":"","result":{"Error":"","IdCodaInvio_1":"71\u0085"}})"), kBadIdCoda},
    };
    const QString path = WriteInvoice(QStringLiteral("fattura.xml"), "<a/>");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Answer.Body);
        Backend.PushAnswer(c.Answer);
        EXPECT_EQ(FailureOf([&] { Send(path); }), c.Failure);
    }
    EXPECT_TRUE(QFile::exists(path)) << "no failure touches the file";
}

TEST_F(FAESendXmlTest, FileThatCannotBeReadFailsBeforeAnythingIsSent)
{
    ASSERT_TRUE(QDir(Folder.path()).mkdir(QStringLiteral("cartella.xml")));
    const QString absolute = QDir(Folder.path()).absolutePath();
    const QString relative = QDir::current().relativeFilePath(Folder.filePath(QStringLiteral("manca.xml")));
    const struct
    {
        QString Path;
        QString Failure;
    } cases[] = {
        {Folder.filePath(QStringLiteral("manca.xml")),
         QStringLiteral("Cannot open file \"%1/manca.xml\". No such file or directory").arg(absolute)},
        {relative,
         QStringLiteral("Cannot open file \"%1/manca.xml\". No such file or directory").arg(absolute)},
        {Folder.filePath(QStringLiteral("cartella.xml")),
         QStringLiteral("Cannot open file \"%1/cartella.xml\". Is a directory").arg(absolute)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        EXPECT_EQ(FailureOf([&] { Send(c.Path); }), c.Failure);
    }
    EXPECT_TRUE(Backend.Requests().empty());
}

TEST_F(FAESendXmlTest, FileAnotherProcessIsWritingIsNotSent)
{
    const QByteArray content = "<FatturaElettronica/>";
    const QString path = WriteInvoice(QStringLiteral("in scrittura.xml"), content);
    const QString expected = QStringLiteral("Cannot open file \"%1\". Device or resource busy")
                                 .arg(QFileInfo(path).absoluteFilePath());
    const struct
    {
        const char* Name;
        OtherProcess::Hold Hold;
    } cases[] = {
        {"open for writing", OtherProcess::Hold::OpenForWriting},
        {"exclusive flock", OtherProcess::Hold::ExclusiveFlock},
        {"POSIX write lock", OtherProcess::Hold::PosixWriteLock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const OtherProcess writer(path, c.Hold);
        ASSERT_TRUE(writer.Held());
        EXPECT_EQ(FailureOf([&] { Send(path); }), expected);
    }
    EXPECT_TRUE(Backend.Requests().empty());

    // Once the writer is gone the same file goes through, unchanged.
    Send(path);
    ASSERT_EQ(Backend.Invoices().size(), 1u);
    EXPECT_EQ(Backend.Invoices()[0].Content, Bytes(content));
}

// Each open for writing while the writer check holds its read lease breaks the lease, and the kernel
// signals the break to the lease holder: that signal must neither end nor disturb the uploader, and
// the check must still refuse the file whenever it is open for writing.
TEST_F(FAESendXmlTest, AProgramThatKeepsOpeningTheFileForWritingCannotEndTheUpload)
{
    const QString path = WriteInvoice(QStringLiteral("contesa.xml"), "<a/>");
    const QString busy = QStringLiteral("Cannot open file \"%1\". Device or resource busy")
                             .arg(QFileInfo(path).absoluteFilePath());
    int refused = 0;
    int sent = 0;
    {
        const OtherProcess spinner(path, OtherProcess::Hold::SpinOpenForWriting);
        ASSERT_TRUE(spinner.Held());
        QElapsedTimer clock;
        clock.start();
        while ((refused < 200 || sent < 300) && clock.elapsed() < 10000) {
            try {
                Send(path);
                ++sent;
            } catch (const EVornError& e) {
                ASSERT_EQ(e.Message(), busy);
                ++refused;
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(Backend.Invoices().size(), size_t(sent));
}

TEST_F(FAESendXmlTest, AReaderDoesNotHoldTheUploadBack)
{
    const QString path = WriteInvoice(QStringLiteral("letta.xml"), "<a/>");
    const OtherProcess reader(path, OtherProcess::Hold::OpenForReading);
    ASSERT_TRUE(reader.Held());
    EXPECT_NO_THROW(Send(path));
    EXPECT_EQ(Backend.Invoices().size(), 1u);
}
