'use strict';
// The launcher's native functions, as a page of its own sees them on its global object.
module.exports.NATIVE = ['native_choosefolder', 'native_daemonstate', 'native_delfile', 'native_diskfree',
  'native_exec', 'native_explorefile', 'native_fileexists', 'native_foldersize', 'native_get_channel',
  'native_getapppath', 'native_getversion', 'native_isfileinuse', 'native_isrunning', 'native_md5', 'native_notify',
  'native_open_url', 'native_rpcsecret', 'native_shortcut', 'native_showrunning', 'native_startrequests',
  'native_system_cmd', 'native_unzip', 'native_verify'];
