using System;
using System.IO;
using zet.bridge;
using zet.bridge.cache;
using zet.bridge.classification;

// The process id as every target framework gives it: the program is built for older ones too.
string root = Path.Combine(Path.GetTempPath(), "zet-package-consumer-" + System.Diagnostics.Process.GetCurrentProcess().Id);
Directory.CreateDirectory(root);
try
{
    AdminWrapper.vDirectoriesSet(Path.Combine(root, "system"), new[] { Path.Combine(root, "user") },
                                 Path.Combine(root, "project"));
    var admin = new Admin(new AdminWrapper());
    if (!admin.boCreateClassification("consumer", "source", "class", "", "", false, false, Level.iUser))
    {
        throw new InvalidOperationException("the classification was not created");
    }
    using (WriteAccess access = admin.writeAccessGet("consumer"))
    {
        if (!access.boLock(Level.iUser) || !access.boAddMapping("s", "c", Level.iUser))
        {
            throw new InvalidOperationException("the edit did not go through");
        }
    }
    AdminWrapper.vAdminRelease();
    var ids = new Classification().getClassifiedIds("consumer", "s");
    if (ids.Count != 1 || ids[0] != "c")
    {
        throw new InvalidOperationException("the classification did not read back");
    }
    Console.WriteLine("package consumer: the packed library runs");
}
finally
{
    Directory.Delete(root, recursive: true);
}
