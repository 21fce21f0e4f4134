// The Windows headers of the SChannel client, in the order they need one another: winsock2.h before
// windows.h, SECURITY_WIN32 before security.h, and schannel.h after subauth.h (UNICODE_STRING).
// Private to platform/win32.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <subauth.h>
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
// SCH_CREDENTIALS and TLS_PARAMETERS (the credentials that can offer TLS 1.3).
#ifndef SCHANNEL_USE_BLACKLISTS
#define SCHANNEL_USE_BLACKLISTS
#endif
#include <schannel.h>
#include <security.h>
