#pragma once

// The operators' manual page of "/sys": one section per message, found by "help" under the
// message's name.

namespace zt {

inline constexpr char SYS_FOLDER_MANUAL[] = R"MAN(# Sys Folder

The system tree holds the configuration of the service as a whole, the scheduler and access to the
statistics database. Its commands:

- **save**: saves the configuration file now.
- **caCert**: lists, adds or deletes trusted certificate authorities.
- **shutdown**: stops the service in an orderly way.
- **fileEdit**: views and edits the service's configuration files.
- **peerCert**: lists, adds or deletes trusted peer certificates.
- **servCert**: shows the service's certificate.
- **statHist**: reads statistics back from the statistics database.

## caCert

| Parameter | Description |
|---|---|
| op | The operation: list, delete or add |
| id | The certificate to delete when op=delete |

- **list** shows every trusted certificate authority with its identifier.
- **delete** removes the certificate named by id.
- **add** stores a new certificate authority. It is only available programmatically and through the
  REST page /sys/caupload.

## save

| Parameter | Description |
|---|---|
| force | 1 saves the configuration file even when nothing changed |

The service saves a changed configuration on its own within a couple of minutes, and always when it
shuts down; this command saves at once.

## shutdown

| Parameter | Description |
|---|---|
| reason | Why the service is being stopped (at most 512 bytes); shown to connected users |
| cl | Options for the command line of the next start, as name=value pairs separated by blanks |

A normal shutdown: every file is saved before the process ends. The service manager of the host then
starts the service again.

## peerCert

| Parameter | Description |
|---|---|
| op | The operation: list, delete or add |
| id | The certificate to delete when op=delete |

Trust is granted only to a client certificate that is itself in the peer list, never through a
certificate chain. Certificates may also be added through the REST page /sys/trustpeer.

## servCert

Shows the service's public certificate in PEM format.

## fileEdit

| Parameter | Description |
|---|---|
| op | dir, get, getBackup, put, create or delete |
| type | parser or filter; when absent the file's extension decides |
| filename | The file to work on (1 to 64 characters) |

The usual workflow: **dir** lists the files, **get** reads one, **put** writes it back (the contents
travel after the parameters as binary parameter data), **create** makes a new Lua parser (it is not
loaded on its own), **delete** removes a file.

## statHist

| Parameter | Description |
|---|---|
| time1 | The start of the time range |
| time2 | The end of the time range |
| timeFormat | posix (seconds since 1970, the default) or simple |
| include | Statistics to include, comma separated, wildcards allowed |
| exclude | Statistics to exclude, comma separated, wildcards allowed; wins over include |
| onChange | Only results where at least one of these statistics changed |
| reduce | Replace statistic paths by a shorthand, with a lookup table as first result |
| showAll | Every result shows every statistic seen so far |

Without time1 and time2 the answer gives the bounding times of the database. Example:
`statHist time1="2024-01-01 00:00:00" time2="2024-01-01 01:00:00" include=/sys/stats/cpu*`.
Wildcards: ? matches one character, * matches any characters up to a slash /, ** matches any
characters including slashes. The database stores only values that changed, except at every 5-minute
mark and at start-up, when it stores every statistic.

### Configuration of the Stats Database

- **stat.compression**: none, gzip, bzip2, lzma or zstd.
- **stat.dir**: the directories of the database, separated by semicolons, each with an optional
  maximum size after "=" (for example /var/lib/statdb=5 GB).
- **stat.exclude**: statistic paths kept out of the database, comma separated, with the same
  wildcards as statHist.
)MAN";

} // namespace zt
