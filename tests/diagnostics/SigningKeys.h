/*
 * Makes a fresh key pair on construction and signs data with it, giving keys and signatures as raw
 * bytes or Base64 text.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <sodium.h>

namespace tavrin::test {

/// A throwaway Ed25519 key pair for tests: signs like the release tooling does.
struct SigningKeys {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];

    SigningKeys() {
        // A repeated sodium_init returns 1, not an error, so several key pairs can be made in one
        // process.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium cannot start");
        crypto_sign_keypair(publicKey, secretKey);
    }

    QString publicKeyBase64() const {
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64());
    }

    QByteArray signature(const QByteArray& data) const {
        // The buffer needs no initial value, as the signing call fills it; a detached signature
        // has a fixed length, so the length output is passed as null.
        QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.constData()),
                             static_cast<unsigned long long>(data.size()), secretKey);
        return signature;
    }

    QString signatureBase64(const QByteArray& data) const {
        return QString::fromLatin1(signature(data).toBase64());
    }
};

} // namespace tavrin::test
