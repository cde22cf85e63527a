// TLS peers for end-to-end tests: a certificate authority and server certificates made
// at run time with openssl, TLS sites for nginx, and curl trusting the same authority
// as the oracle.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "servers.h"

namespace qmtest {

// The names a good test certificate is issued for.
inline const char* const TestServerNames = "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:::1";

// A certificate authority and the certificates the tests present, each as <name>.pem
// with its key <name>.key:
//   good      issued by the authority for TestServerNames, valid now
//   other     issued by the authority for other.example and www.other.example
//   expired   as good, valid from 2020-01-01 to 2020-01-02
//   future    as good, valid from 2099-01-01
//   self      self-signed, for TestServerNames
//   stranger  as good, issued by an authority nobody trusts
// ca.pem is the authority to trust.
class TestPki {
public:
    TestPki() {
        const QString d = dir_.path();
        QDir().mkpath(d + "/issued");
        writeFile(d + "/serial", "1000\n");
        writeFile(d + "/index.txt", "");
        writeFile(d + "/index.txt.attr", "unique_subject = no\n");
        writeFile(d + "/openssl.cnf", QString(R"([ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ authority ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ server ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ ca ]
default_ca = test_ca
[ test_ca ]
database = %1/index.txt
new_certs_dir = %1/issued
serial = %1/serial
default_md = sha256
policy = any_name
copy_extensions = copy
[ any_name ]
commonName = supplied
)")
                                          .arg(d)
                                          .toUtf8());
        ok_ =
            authority("ca", "Quillomere Test CA") &&
            authority("stranger-ca", "Unknown Test Authority") &&
            issued("good", "ca", "localhost", TestServerNames, {"-days", "30"}) &&
            issued("other", "ca", "other.example", "DNS:other.example,DNS:www.other.example",
                   {"-days", "30"}) &&
            issued("expired", "ca", "localhost", TestServerNames,
                   {"-startdate", "20200101000000Z", "-enddate", "20200102000000Z"}) &&
            issued("future", "ca", "localhost", TestServerNames,
                   {"-startdate", "20990101000000Z", "-enddate", "20991231000000Z"}) &&
            issued("stranger", "stranger-ca", "localhost", TestServerNames, {"-days", "30"}) &&
            run(newKey("self") + QStringList{"-x509", "-out", cert("self"), "-days", "30", "-subj",
                                             "/CN=localhost", "-extensions", "server", "-addext",
                                             QString("subjectAltName=") + TestServerNames});
    }
    bool ok() const { return ok_; }
    QString errors() const { return errors_; }
    QString caFile() const { return dir_.path() + "/ca.pem"; }
    QString cert(const QString& name) const { return dir_.path() + "/" + name + ".pem"; }
    QString key(const QString& name) const { return dir_.path() + "/" + name + ".key"; }

private:
    QString cnf() const { return dir_.path() + "/openssl.cnf"; }

    bool run(const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("openssl", args);
        const bool done =
            p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!done)
            errors_ += "openssl " + args.join(' ') + ": " + QString::fromUtf8(p.readAll()) + "\n";
        return done;
    }

    // "openssl req" making a new P-256 key, <name>.key.
    QStringList newKey(const QString& name) const {
        return {"req",     "-config", cnf(),      "-new",
                "-newkey", "ec",      "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes",  "-keyout", key(name)};
    }

    bool authority(const QString& name, const QString& cn) {
        return run(newKey(name) + QStringList{"-x509", "-out", cert(name), "-days", "30", "-subj",
                                              "/CN=" + cn, "-extensions", "authority"});
    }

    bool issued(const QString& name, const QString& by, const QString& cn, const QString& names,
                const QStringList& validity) {
        const QString d = dir_.path();
        return run(newKey(name) + QStringList{"-out", d + "/" + name + ".csr", "-subj", "/CN=" + cn,
                                              "-addext", "subjectAltName=" + names}) &&
               run(QStringList{"ca", "-batch", "-config", cnf(), "-cert", d + "/" + by + ".pem",
                               "-keyfile", d + "/" + by + ".key", "-in", d + "/" + name + ".csr",
                               "-out", d + "/" + name + ".pem", "-extensions", "server",
                               "-notext"} +
                   validity);
    }

    QTemporaryDir dir_;
    QString errors_;
    bool ok_ = false;
};

// A TLS server block for nginx: the protocols on 127.0.0.1 and [::1] at port, with the
// named certificate of pki, serving root, recording requests as <name>.log.
inline QString tlsSite(const TestPki& pki, const QString& cert, int port, const QString& root,
                       const QString& name, const QString& extra = QString(),
                       const QString& protocols = "TLSv1.2 TLSv1.3") {
    return QString(R"(
    server {
        listen 127.0.0.1:%1 ssl;
        listen [::1]:%1 ssl;
        ssl_certificate %2;
        ssl_certificate_key %3;
        ssl_protocols %7;
        root %4;
        access_log %P/logs/%5.log requests;
        %6
    }
)")
        .arg(QString::number(port), pki.cert(cert), pki.key(cert), root, name, extra, protocols);
}

} // namespace qmtest
